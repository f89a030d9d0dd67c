#pragma once

#include <QWidget>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

class QHBoxLayout;
class QLabel;

namespace fenmarl {

class ProductIcon;

// The engine's mark (a cylinder without a link) beside the database title, on one line.
class SiteDatabaseIdentity : public QWidget {
    Q_OBJECT
public:
    SiteDatabaseIdentity(const Project& project, TextStyle style, QFont::Weight weight, bool secondary,
                         QWidget* parent = nullptr);

    void setProject(const Project& project);
    QString title() const;
    ProductIcon* icon() const { return icon_; }

private:
    bool secondary_;
    QHBoxLayout* row_;
    ProductIcon* icon_ = nullptr;
    QLabel* title_;
};

} // namespace fenmarl

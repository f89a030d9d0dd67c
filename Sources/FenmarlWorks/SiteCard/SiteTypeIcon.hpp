#pragma once

#include <optional>

#include <QWidget>

#include "FenmarlCore/SiteStarter.hpp"

namespace fenmarl {

class ProductIcon;

// A square of `side` showing the site's framework mark on a faint rounded tile, or the window
// symbol in the link colour on a link-tinted tile for a site without one.
class SiteTypeIcon : public QWidget {
    Q_OBJECT
public:
    SiteTypeIcon(std::optional<SiteStarter> starter, qreal side, QWidget* parent = nullptr);

    void setStarter(std::optional<SiteStarter> starter);
    std::optional<SiteStarter> starter() const { return starter_; }
    ProductIcon* icon() const { return icon_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void tintSymbol();

    std::optional<SiteStarter> starter_;
    qreal side_;
    ProductIcon* icon_ = nullptr;
};

} // namespace fenmarl

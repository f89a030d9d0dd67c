#pragma once

#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "FenmarlCore/Models/Tools.hpp"

class QVBoxLayout;

namespace fenmarl {

class EmptyPanel;
class NoticeRow;
class WorkspaceModel;

// The Homebrew block of Settings: one panel per Homebrew installation of the last discovery (native
// or Intel / Rosetta, with its prefix and pill), "Homebrew unavailable" with its setup link when
// there is none, and then one warning notice per discovery notice.
class HomebrewBlock : public QWidget {
    Q_OBJECT
public:
    // The page the setup link opens.
    static constexpr const char* setupAddress = "https://brew.sh/";

    explicit HomebrewBlock(WorkspaceModel& model, QWidget* parent = nullptr);

    // The Homebrew panels in order.
    std::vector<QWidget*> rows() const;
    std::vector<NoticeRow*> notices() const { return notices_; }

    void sync();

private:
    QWidget* makeRow(const Brew& brew);

    WorkspaceModel& model_;
    QVBoxLayout* rowsLayout_;
    QVBoxLayout* noticesLayout_;
    EmptyPanel* unavailable_;
    std::map<std::string, QWidget*> rowsByPrefix_;
    std::vector<std::string> order_;
    std::vector<NoticeRow*> notices_;
};

} // namespace fenmarl

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackageSheetParts.hpp"
#include "FenmarlWorks/Model/ToolCategory.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace fenmarl {

class CatalogList;
class CatalogUnavailable;
class EmptyPanel;
class InstallStatus;
class PackageDetails;
class ToolCategoryPicker;
class WorkspaceModel;

// The Homebrew package browser and installer over the catalog of the last discovery. Opened from
// the window it browses by category, and an install closes it at once. Opened for a missing
// package (`requiredComponent`) it lists only that tool with a formula chosen, stays open while the
// install and the discovery after it run, refuses to close meanwhile, and on success closes and
// hands the installed entry to `onInstalled`; after a failure it shows the model's sentence.
class InstallSheet : public PackageSheetDialog {
    Q_OBJECT
public:
    using InstalledHandler = std::function<void(const CatalogEntry&)>;
    // Hands an address to the desktop's browser; true when it took it.
    using URLOpener = std::function<bool(const QUrl&)>;

    static constexpr int sheetWidth = 820;
    static constexpr int minimumSheetHeight = 445;
    static constexpr int padding = 22;
    static constexpr int spacing = 15;

    // The Homebrew project's home page, behind "Homebrew Setup".
    static QUrl homebrewSetupAddress();

    InstallSheet(WorkspaceModel& model, std::optional<Component> requiredComponent = std::nullopt,
                 InstalledHandler onInstalled = {}, QWidget* parent = nullptr);

    const std::optional<std::string>& selected() const { return selected_; }
    ToolCategory category() const { return category_; }
    bool installing() const { return installing_; }
    // The browser behind "Homebrew Setup"; the desktop's by default.
    void setURLOpener(URLOpener opener) { openURL_ = std::move(opener); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildCatalogEmpty();
    QWidget* buildBrowser();
    QWidget* buildStatus();
    QWidget* buildButtonRow();

    std::vector<CatalogEntry> filtered() const;
    std::optional<CatalogEntry> entry() const;
    bool installed() const;
    bool blocked() const;

    void selectRequiredPackage();
    void chooseCategory(ToolCategory category);
    void catalogDelivered();
    void install();

    void sync();
    void syncCatalogEmpty();
    void syncBrowser();
    void syncDetails();
    void syncStatus();
    void syncButtons();

    WorkspaceModel& model_;
    const std::optional<Component> requiredComponent_;
    const InstalledHandler onInstalled_;
    URLOpener openURL_;

    std::optional<std::string> selected_;
    ToolCategory category_ = ToolCategory::all;
    bool installing_ = false;
    bool shown_ = false;
    std::vector<std::string> catalogNames_;

    CatalogUnavailable* catalogEmpty_;
    QWidget* browser_;
    ToolCategoryPicker* picker_ = nullptr;
    QWidget* listSurface_;
    CatalogList* list_;
    EmptyPanel* listEmpty_;
    QWidget* detailsColumn_;
    QVBoxLayout* detailsStack_;
    EmptyPanel* choose_;
    PackageDetails* details_ = nullptr;
    InstallStatus* status_;
    QPushButton* close_;
    QPushButton* install_;
};

} // namespace fenmarl

#pragma once

#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceRow.hpp"

class QLabel;

namespace fenmarl {

class InstallationIcon;
class StatusPill;
class SymbolView;
class WorkspaceModel;

// One runtime row, a button: the icon tile, "<component> <version>" over the formula (Homebrew
// installations only), the "CLI default" pill for the saved Terminal default, the provider, the
// architecture when known and a chevron in the link colour while selected. A click selects the
// installation and opens the inspector; the selection marker lies behind it.
class RuntimeRow : public RowButton {
    Q_OBJECT
public:
    static constexpr int minimumRowHeight = 41;
    static constexpr int padding = 12;

    RuntimeRow(WorkspaceModel& model, const Installation& installation, QWidget* parent = nullptr);

    void setInstallation(const Installation& installation);
    const Installation& installation() const { return installation_; }

    QLabel* titleLabel() const { return title_; }
    QLabel* formulaLabel() const { return formula_; }
    QLabel* architectureLabel() const { return architecture_; }
    StatusPill* defaultPill() const { return default_; }
    SymbolView* chevron() const { return chevron_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showInstallation();
    void sync();

    WorkspaceModel& model_;
    Installation installation_;
    InstallationIcon* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* formula_ = nullptr;
    StatusPill* default_ = nullptr;
    QLabel* provider_ = nullptr;
    QLabel* architecture_ = nullptr;
    SymbolView* chevron_ = nullptr;
};

} // namespace fenmarl

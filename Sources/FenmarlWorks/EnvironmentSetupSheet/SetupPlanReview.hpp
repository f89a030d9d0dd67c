#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "FenmarlCore/Models/ServiceStatus.hpp"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace fenmarl {

// The review of a previewed plan: one row per package (tool and "formula · version"), the packages
// already installed, Homebrew's output (summarised, or in full once asked for) in a 205-high box,
// and the notes on the Nginx configuration and on what Homebrew may change.
class SetupPlanReview : public QWidget {
    Q_OBJECT
public:
    explicit SetupPlanReview(QWidget* parent = nullptr);

    void sync(const PackageInstallPlan& plan, const Snapshot& snapshot, const std::vector<CatalogEntry>& requested,
              bool showFullPlan);

    QPlainTextEdit* output() const { return output_; }
    QCheckBox* fullOutputToggle() const { return fullOutput_; }
    QLabel* alreadyInstalled() const { return alreadyInstalled_; }
    QLabel* nginxNote() const { return nginxNote_; }
    // The rows' texts, "<title>\t<formula> · <version>", in plan order.
    QStringList packageRows() const;

signals:
    void showFullPlanChanged(bool show);

private:
    QWidget* packages_;
    QVBoxLayout* packageLayout_;
    std::vector<CatalogEntry> shownPackages_;
    QLabel* alreadyInstalled_;
    QPlainTextEdit* output_;
    QCheckBox* fullOutput_;
    QLabel* nginxNote_;
};

} // namespace fenmarl

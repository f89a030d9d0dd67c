#pragma once

#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include "FenmarlWorks/InspectorAndSheets/Inspector/InstallationInspector.hpp"
#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "Model/ModelFixture.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {

// The inspector over the model on the scripted facade, with a published snapshot and selection.
class InspectorFixture : public ModelFixture {
protected:
    // A new model drops the inspector built on the old one.
    WorkspaceModel& makeModel(uid_t user = ordinaryUser) {
        inspector_.reset();
        return ModelFixture::makeModel(user);
    }

    void publish(std::vector<Installation> installed, std::vector<Update> updates = {}) {
        Snapshot snapshot;
        snapshot.installed = std::move(installed);
        snapshot.updates = std::move(updates);
        snapshot.checkedAt = now;
        WorkspaceModelTesting::replaceDiscovery(model(), std::move(snapshot));
    }

    InstallationInspector& inspector() {
        if (!inspector_) {
            inspector_ = std::make_unique<InstallationInspector>(model());
            dress(*inspector_);
            inspector_->resize(320, 760);
        }
        return *inspector_;
    }

    void select(const Installation& installation) { model().setSelected(installation.id()); }

    // The shown segment's button of that object name, or null.
    QPushButton* button(const QString& name) {
        QWidget* content = inspector().content();
        return content == nullptr ? nullptr : content->findChild<QPushButton*>(name);
    }
    // Every text the shown segment's labels and buttons show, in layout order.
    QStringList texts() {
        QStringList shown;
        QWidget* content = inspector().content();
        if (content == nullptr) {
            return shown;
        }
        for (QWidget* child : content->findChildren<QWidget*>()) {
            if (auto* label = qobject_cast<QLabel*>(child)) {
                shown << label->text();
            } else if (auto* pushed = qobject_cast<QPushButton*>(child)) {
                shown << pushed->text();
            }
        }
        return shown;
    }

    // Holds an operation until `releaseOperation`.
    void holdOperation() {
        WorkspaceModelTesting::begin(model(), "Checking login shell", false, false, {}, {},
                                     [facade = facade](const OperationContext&) {
                                         return facade->diagnoseCLI(std::nullopt, std::nullopt).report();
                                     });
    }
    void releaseOperation() {
        facade->diagnoseCLICalls.next()->resolve(CLIDiagnostic("php: /opt/homebrew/bin/php", true));
        waitUntilIdle();
    }

    static void dress(QWidget& window, ColorScheme scheme = ColorScheme::light) {
        static const auto artwork =
            std::make_shared<const BrandArtwork>(BrandArtwork::load(QStringLiteral(FENMARL_BRAND_ICONS_DIR)));
        ViewEnvironment environment;
        environment.brandArtwork = artwork;
        setViewEnvironment(window, environment);
        window.setPalette(schemePalette(scheme));
    }

    // Shows the widget and lets its layout settle before grabbing it.
    static void saveScreenshot(QWidget& widget, const QString& name) {
        widget.show();
        // Layout requests travel up one parent per pass of the event loop.
        for (int pass = 0; pass < 8; ++pass) {
            QApplication::processEvents();
        }
        QDir().mkpath(QStringLiteral(FENMARL_SCREENSHOT_DIR));
        widget.grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    }

    ~InspectorFixture() override { inspector_.reset(); }

private:
    std::unique_ptr<InstallationInspector> inspector_;
};

} // namespace fenmarl::testing

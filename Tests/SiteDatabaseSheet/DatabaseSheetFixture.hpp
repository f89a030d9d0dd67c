#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPointer>

#include "FenmarlWorks/SiteDatabaseSheet/SiteDatabaseSheet.hpp"
#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "InspectorAndSheets/SiteSheets/SiteSheetFixture.hpp"

namespace fenmarl::testing {

// A registered site in the preferences file, native MySQL and PostgreSQL kegs whose clients exist
// in a temporary folder, and a database sheet whose install sheet the test answers itself.
class DatabaseSheetFixture : public SiteSheetFixture {
protected:
    // A native keg of `component` with its client in bin, under the temporary kegs folder.
    Installation clientKeg(Component component, const std::string& formula, const std::string& version,
                           const std::string& client) {
        Installation keg = nativeKeg(component, formula, version, client);
        keg.stableRoot = kegs.path() + "/" + formula;
        keg.executable = keg.stableRoot + "/bin/" + client;
        std::filesystem::create_directories(keg.stableRoot + "/bin");
        writeFile(*keg.executable, "#!/bin/sh\n");
        std::filesystem::permissions(*keg.executable, std::filesystem::perms::owner_all);
        return keg;
    }
    Installation mysqlKeg() { return clientKeg(Component::mysql, "mysql", "9.1.0", "mysql"); }
    // A PostgreSQL server the sheet may start: native, with its service.
    Installation postgresKeg(const std::string& formula = "postgresql@17", const std::string& version = "17.2") {
        Installation keg = clientKeg(Component::postgresql, formula, version, "psql");
        keg.serviceExecutable = keg.stableRoot + "/bin/postgres";
        return keg;
    }

    // Stores `project` as the one registered site and builds the model over `installed`.
    WorkspaceModel& modelFor(const Project& project, std::vector<Installation> installed, uid_t user = ordinaryUser) {
        Preferences preferences;
        preferences.projects = {project};
        store.save(preferences);
        answerServices();
        return modelWith(std::move(installed), user);
    }

    std::unique_ptr<SiteDatabaseSheet> openSheet(const Project& project) {
        auto sheet = std::make_unique<SiteDatabaseSheet>(model(), project,
                                                         [this](WorkspaceModel&, Component component,
                                                                std::function<void(const CatalogEntry&)> onInstalled,
                                                                QWidget* parent) -> QDialog* {
                                                             requested.push_back(component);
                                                             installed = std::move(onInstalled);
                                                             installer = new QDialog(parent);
                                                             return installer;
                                                         });
        if (const char* icons = FENMARL_BRAND_ICONS_DIR; icons[0] != '\0') {
            setViewEnvironment(*sheet, ViewEnvironment{.brandArtwork = std::make_shared<const BrandArtwork>(
                                                           BrandArtwork::load(QString::fromUtf8(icons)))});
        }
        sheet->show();
        return sheet;
    }

    static QLineEdit* edit(QWidget& sheet, const char* name) { return find<QLineEdit>(sheet, name); }
    static void type(QWidget& sheet, const char* name, const QString& text) {
        QLineEdit* field = edit(sheet, name);
        field->clear();
        field->insert(text);
    }
    static QString noticeText(QWidget& sheet) {
        return shown(sheet, "SheetError") ? find<NoticeRow>(sheet, "SheetError")->message() : QString();
    }

    TemporaryDirectory kegs;
    // What the sheet asked the install sheet for, the callback it gave and the stand-in it got.
    std::vector<Component> requested;
    std::function<void(const CatalogEntry&)> installed;
    QPointer<QDialog> installer;
};

} // namespace fenmarl::testing

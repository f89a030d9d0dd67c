// The add-site sheet over the model on the scripted facade: its starting port, the installation
// pickers, the requirements panel, the folder chooser, registering and the starter creation.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "FenmarlWorks/InspectorAndSheets/PackageSheets/InstallSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/FolderPicker.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ProjectSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ProjectSourcePicker.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SiteInput.hpp"
#include "FenmarlWorks/Widgets/HTTPPortField.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "InspectorAndSheets/SiteSheets/SiteSheetFixture.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// Shared by three refusals below: a port that is no number, an empty port and an empty alias all
// end in this one sentence.
constexpr const char* identitySentence =
    "Enter a name, a lowercase .test hostname, and a loopback port from 1 to 65535.";

TEST(SiteInputTable, AliasesSplitAtCommasDroppingEmptyPiecesAndTrimmingEach) {
    const std::vector<std::pair<QString, std::vector<std::string>>> cases{
        {"", {}},
        {"www.shop.test", {"www.shop.test"}},
        {" www.shop.test , api.shop.test ", {"www.shop.test", "api.shop.test"}},
        {"www.shop.test,", {"www.shop.test"}},
        {",www.shop.test,,api.shop.test", {"www.shop.test", "api.shop.test"}},
        {"www.shop.test, ,api.shop.test", {"www.shop.test", "", "api.shop.test"}},
        {"www.shop.test,\n api.shop.test\t", {"www.shop.test", "api.shop.test"}},
    };
    for (const auto& [text, aliases] : cases) {
        EXPECT_EQ(splitAliases(text), aliases) << text.toStdString();
    }
}

// Only the final ".test" is removed, so "my.blog.test" gives "my.blog". The ending is matched in
// lowercase: "blog.TEST" gives nothing, like a name without the ending. For ".test" nothing is
// left in front of it. An empty result means the sheet has no folder name to suggest.
TEST(SiteInputTable, TheSuggestedFolderIsTheHostnameWithoutItsTestEnding) {
    const std::vector<std::pair<QString, QString>> cases{
        {"blog.test", "blog"}, {"my.blog.test", "my.blog"}, {"blog", ""}, {"blog.TEST", ""}, {".test", ""}};
    for (const auto& [hostname, folder] : cases) {
        EXPECT_EQ(suggestedFolder(hostname), folder) << hostname.toStdString();
    }
}

// The sheet's two outside dialogs are replaced by seams that the tests steer and record through
// the fields at the end. Everything else runs on the real sheet and model, with the facade
// scripted.
class ProjectSheetTests : public SiteSheetFixture {
protected:
    // The lambdas capture this, so a sheet must not outlive the fixture. The tests keep their
    // sheets as locals, which meets that rule.
    ProjectSheetSeams seams() {
        return ProjectSheetSeams{
            .chooseFolder = [this](QWidget*, const QString& title, const QString&) -> std::optional<QString> {
                // The title is the only sign of which picker asked, so it is recorded even when
                // the chooser then reports a cancel.
                chooserTitles.push_back(title);
                return chosenFolder;
            },
            .prerequisiteSheet = [this](WorkspaceModel&, Component component, QWidget* parent) -> QDialog* {
                requested.push_back(component);
                // Parented to the sheet, which therefore owns it and lets a test find it among the
                // sheet's direct children.
                return new QDialog(parent);
            },
        };
    }

    static QLineEdit* edit(QWidget& sheet, const char* name) { return find<QLineEdit>(sheet, name); }
    // Reaches the line edit inside the picker. Setting text there bypasses the folder chooser, so
    // the chooser's side effect on the document root does not occur.
    static QLineEdit* folderField(QWidget& sheet, const char* name) { return find<FolderPicker>(sheet, name)->field(); }
    static QLineEdit* portField(QWidget& sheet) { return find<HTTPPortField>(sheet, "LoopbackPort")->textField(); }
    // Returns an empty string while the notice is hidden, so comparing with "" means that the
    // sheet reports no error.
    static QString noticeText(QWidget& sheet) {
        return shown(sheet, "SheetError") ? find<NoticeRow>(sheet, "SheetError")->message() : QString();
    }
    // Segment 0 is the existing project and each starter sits at its enum value plus one, so a
    // starter with value 2 is the segment at index 3. The segments must keep the enum's order for
    // this to click the right one; at() throws if the index is out of range.
    static void chooseSource(QWidget& sheet, std::optional<SiteStarter> starter) {
        auto* picker = find<ProjectSourcePicker>(sheet, "ProjectSource");
        const std::size_t index = starter ? std::size_t(*starter) + 1 : 0;
        picker->segmentButtons().at(index)->click();
    }

    // Creates the folders on disk because registration demands an existing document root inside
    // the project folder. Calling it again for a later sheet is fine, as create_directories()
    // accepts folders that already exist.
    void fillExistingProject(QWidget& sheet) {
        fs::create_directories(folder("shop/public"));
        QTest::keyClicks(edit(sheet, "Name"), "Shop");
        folderField(sheet, "ProjectFolder")->setText(QString::fromStdString(folder("shop")));
        folderField(sheet, "DocumentRoot")->setText(QString::fromStdString(folder("shop/public")));
        QTest::keyClicks(edit(sheet, "Hostname"), "shop.test");
    }

    // Read at the moment of the click, so a test can change it between two clicks. Without a value
    // it stands for a cancelled chooser.
    std::optional<QString> chosenFolder;
    std::vector<QString> chooserTitles;
    // Kept in order of request and not cleared between sheets of one test, so loops look at
    // back().
    std::vector<Component> requested;
};

TEST_F(ProjectSheetTests, ThePortStartsAtTheStoredDefaultForNewSitesElse18080) {
    modelWith({nginx(), php()});
    // The temporary sheet lives until the end of the whole expression, long enough for its port to
    // be read, and is gone before the model is rebuilt below.
    EXPECT_EQ(portField(*std::make_unique<ProjectSheet>(model(), seams()))->text(), "18080");

    // Passing true stores this site's port as the default for new sites. The model is built again
    // afterwards so that it picks up the changed store.
    store.addProject(site("old.test", 18443), true);
    modelWith({nginx(), php()});
    ProjectSheet sheet(model(), seams());
    EXPECT_EQ(portField(sheet)->text(), "18443");
    // The placeholder stays at the built-in port even when the stored default differs.
    EXPECT_EQ(portField(sheet)->placeholderText(), "18080");
}

TEST_F(ProjectSheetTests, TheFirstEligibleInstallationsArePreselectedAndAVanishedChoiceFallsBack) {
    modelWith({nginx(), nginx("nginx@1.26", "1.26.2"), php()});
    ProjectSheet sheet(model(), seams());
    auto* nginxPicker = find<QComboBox>(sheet, "NginxPicker");
    auto* phpPicker = find<QComboBox>(sheet, "PHPPicker");
    // The steps below read row 0 and select row 1, so a wrong count has to stop the test here.
    ASSERT_EQ(nginxPicker->count(), 2);
    EXPECT_EQ(nginxPicker->itemText(0), "nginx · 1.27.1");
    EXPECT_EQ(nginxPicker->currentData().toString().toStdString(), nginx().id());
    EXPECT_EQ(phpPicker->currentData().toString().toStdString(), php().id());
    EXPECT_TRUE(button(sheet, "RegisterSite")->isEnabled());

    // A choice that is still offered stays chosen when the list changes around it.
    nginxPicker->setCurrentIndex(1);
    // The new entry in front moves the chosen installation from row 1 to row 2. Keeping the row
    // number would select a different one, so the choice has to follow the id.
    discover({nginx("nginx@1.25", "1.25.5"), nginx(), nginx("nginx@1.26", "1.26.2"), php()});
    EXPECT_EQ(nginxPicker->currentData().toString().toStdString(), nginx("nginx@1.26").id());

    // One that vanished falls back to the first eligible installation.
    discover({nginx(), php()});
    EXPECT_EQ(nginxPicker->currentData().toString().toStdString(), nginx().id());

    // With no eligible PHP the requirements panel replaces the form and nothing can be registered.
    discover({nginx()});
    EXPECT_FALSE(shown(sheet, "SiteForm"));
    EXPECT_TRUE(shown(sheet, "SiteRequirements"));
    // With no entry left the picker yields empty data, not the id of the PHP that disappeared.
    EXPECT_TRUE(phpPicker->currentData().toString().isEmpty());
    EXPECT_FALSE(button(sheet, "RegisterSite")->isEnabled());

    // The form returns, preselected, as soon as both lists have an entry again.
    discover({nginx(), php("php@8.2", "8.2.20")});
    EXPECT_TRUE(shown(sheet, "SiteForm"));
    EXPECT_FALSE(shown(sheet, "SiteRequirements"));
    // The new PHP is a different package from the one lost earlier, so the picker has to select
    // afresh rather than wait for the old id.
    EXPECT_EQ(phpPicker->currentData().toString().toStdString(), php("php@8.2").id());
    EXPECT_TRUE(button(sheet, "RegisterSite")->isEnabled());
}

// Two separate rules meet here. An install button appears for a component with no native package
// at all, and the note appears when a native package is there but not eligible. With an idle Nginx
// and no PHP both apply: PHP gets its button and Nginx only the note.
TEST_F(ProjectSheetTests, TheRequirementsPanelOffersAnInstallOnlyWhereNoNativePackageExists) {
    // The two idle packages are installed natively but lack what makes them eligible, so they
    // separate "missing" from "present but unusable".
    const Installation idleNginx = nativeKeg(Component::nginx, "nginx", "1.27.1", "nginx"); // no service
    const Installation idlePHP = nativeKeg(Component::php, "php", "8.3.4", "php");          // no listener
    // The three flags are the expected visibility of the two install buttons and the note, in that
    // order.
    struct Case {
        const char* name;
        std::vector<Installation> installed;
        bool installNginx, installPHP, note;
    };
    const std::vector<Case> cases{
        {"nothing installed", {}, true, true, false},
        {"native Nginx not eligible", {idleNginx}, false, true, true},
        {"eligible Nginx, no PHP", {nginx()}, false, true, false},
        {"eligible Nginx, native PHP not eligible", {nginx(), idlePHP}, false, false, true},
        {"both native, neither eligible", {idleNginx, idlePHP}, false, false, true},
    };
    // One model serves all cases; discover() swaps its installations before each new sheet is
    // built.
    makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        discover(c.installed);
        ProjectSheet sheet(model(), seams());
        EXPECT_TRUE(shown(sheet, "SiteRequirements"));
        EXPECT_FALSE(shown(sheet, "SiteForm"));
        EXPECT_EQ(shown(sheet, "InstallNginx"), c.installNginx);
        EXPECT_EQ(shown(sheet, "InstallPHP"), c.installPHP);
        EXPECT_EQ(shown(sheet, "RequirementsNote"), c.note);
        EXPECT_FALSE(button(sheet, "RegisterSite")->isEnabled());
        if (std::string(c.name) == "nothing installed") {
            sheet.show();
            screenshot(sheet, "add-site-requirements.png");
        }
    }

    // An install button opens the install sheet for its package; closing that sheet clears the request.
    discover({});
    ProjectSheet sheet(model(), seams());
    sheet.show();
    button(sheet, "InstallPHP")->click();
    EXPECT_EQ(requested, std::vector<Component>{Component::php});
    EXPECT_EQ(sheet.prerequisite(), Component::php);
    // Restricted to direct children to get the dialog the seam created with the sheet as its
    // parent.
    auto* install = sheet.findChild<QDialog*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(install, nullptr);
    install->reject();
    EXPECT_EQ(sheet.prerequisite(), std::nullopt);

    // The application's sheet is the install sheet for that one package.
    ProjectSheet application(model());
    application.show();
    button(application, "InstallNginx")->click();
    // This sheet was built without seams, so the click takes the application's own path and must
    // produce a real InstallSheet.
    auto* installSheet = application.findChild<InstallSheet*>();
    ASSERT_NE(installSheet, nullptr);
    EXPECT_TRUE(installSheet->isVisible());
    EXPECT_EQ(application.prerequisite(), Component::nginx);
    installSheet->reject();
    EXPECT_EQ(application.prerequisite(), std::nullopt);
}

TEST_F(ProjectSheetTests, ChoosingAProjectFolderFillsAnEmptyDocumentRootOnly) {
    modelWith({nginx(), php()});
    ProjectSheet sheet(model(), seams());
    QLineEdit* directory = folderField(sheet, "ProjectFolder");
    QLineEdit* root = folderField(sheet, "DocumentRoot");

    chosenFolder = "/Users/me/Sites/shop";
    find<FolderPicker>(sheet, "ProjectFolder")->chooseButton()->click();
    // A single title also shows that filling the document root did not open a second chooser.
    EXPECT_EQ(chooserTitles, std::vector<QString>{"Project Folder"});
    EXPECT_EQ(directory->text(), "/Users/me/Sites/shop");
    EXPECT_EQ(root->text(), "/Users/me/Sites/shop");

    // A root that has text keeps it; a cancelled chooser changes nothing.
    root->setText("/Users/me/Sites/shop/public");
    chosenFolder = "/Users/me/Sites/blog";
    find<FolderPicker>(sheet, "ProjectFolder")->chooseButton()->click();
    EXPECT_EQ(directory->text(), "/Users/me/Sites/blog");
    EXPECT_EQ(root->text(), "/Users/me/Sites/shop/public");
    // An empty optional is the seam's form of a cancelled dialog.
    chosenFolder.reset();
    find<FolderPicker>(sheet, "ProjectFolder")->chooseButton()->click();
    EXPECT_EQ(directory->text(), "/Users/me/Sites/blog");

    // Typing a folder never fills the root.
    root->clear();
    // Both fields are emptied first: with text in the root, an unwanted fill while typing would go
    // unnoticed.
    directory->clear();
    QTest::keyClicks(directory, "/Users/me/Sites/api");
    EXPECT_TRUE(root->text().isEmpty());

    // The document root's own chooser fills only the root.
    chosenFolder = "/Users/me/Sites/api/web";
    find<FolderPicker>(sheet, "DocumentRoot")->chooseButton()->click();
    // Earlier clicks left their titles in the list, so only the last entry belongs to this click.
    EXPECT_EQ(chooserTitles.back(), "Document Root");
    EXPECT_EQ(root->text(), "/Users/me/Sites/api/web");
    EXPECT_EQ(directory->text(), "/Users/me/Sites/api");
}

TEST_F(ProjectSheetTests, RegisteringHandsTheAssembledSiteToTheModelAndCloses) {
    // Replies for two facade calls the test does not step through, put in place before the model
    // exists.
    facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
    facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
    modelWith({nginx(), php()});
    ProjectSheet sheet(model(), seams());
    sheet.show();
    fillExistingProject(sheet);
    // The leading space and the trailing comma are deliberate: one is trimmed and the other yields
    // no alias, so exactly one hostname is registered.
    QTest::keyClicks(edit(sheet, "Aliases"), " www.shop.test,");
    // Set with blanks around the digits; the registered port must still be the number 18081.
    portField(sheet)->setText(" 18081\t");
    find<QCheckBox>(sheet, "MakePortDefault")->setChecked(true);
    screenshot(sheet, "add-site-existing-project.png");
    paintAsWindow(sheet, ColorScheme::dark);
    screenshot(sheet, "add-site-existing-project-dark.png");

    button(sheet, "RegisterSite")->click();
    // Checked before the result so that a refused registration prints its sentence in the test
    // output, not just a wrong dialog code.
    EXPECT_EQ(noticeText(sheet).toStdString(), "");
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.isVisible());
    // Stops the test if nothing was registered, since front() on an empty list is undefined.
    ASSERT_EQ(model().preferences().projects.size(), 1u);
    const Project& registered = model().preferences().projects.front();
    EXPECT_EQ(registered.name, "Shop");
    EXPECT_EQ(registered.directory, folder("shop"));
    EXPECT_EQ(registered.documentRoot, folder("shop/public"));
    EXPECT_EQ(registered.hostname, "shop.test");
    EXPECT_EQ(registered.aliases, std::vector<std::string>{"www.shop.test"});
    EXPECT_EQ(registered.httpPort, 18081);
    EXPECT_EQ(registered.nginxID, nginx().id());
    EXPECT_EQ(registered.phpID, php().id());
    // Only a starter creation sets a framework; an existing project is registered without one.
    EXPECT_EQ(registered.phpFramework, std::nullopt);
    // A new site is registered before any server block is applied for it, so it begins as pending
    // and the model names it for the configuration review.
    EXPECT_EQ(registered.configurationPending, true);
    ASSERT_TRUE(model().registeredSiteReview().has_value());
    EXPECT_EQ(model().registeredSiteReview()->id, registered.id);

    // The port was made the default: the next sheet starts with it.
    ProjectSheet next(model(), seams());
    EXPECT_EQ(portField(next)->text(), "18081");
}

// Each case starts from a valid form and spoils one field, so the sentence can be traced to that
// field alone.
TEST_F(ProjectSheetTests, ARefusedRegistrationKeepsTheSheetOpenWithTheModelsSentence) {
    struct Case {
        const char* name;
        // An empty port or alias text is written to the form as it is, but an empty root means
        // that the valid one stays.
        QString port, aliases, root;
        const char* sentence;
    };
    const std::vector<Case> cases{
        {"port that is no number", "80a", "", "", identitySentence},
        {"empty port", "", "", "", identitySentence},
        {"empty alias between commas", "18080", "a.shop.test, ,b.shop.test", "", identitySentence},
        {"root outside the folder", "18080", "", "/tmp",
         "The document root must be an existing directory inside the project directory."},
    };
    // One model is enough for all cases, because a refused registration stores nothing; the last
    // check of each pass confirms it.
    modelWith({nginx(), php()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectSheet sheet(model(), seams());
        sheet.show();
        fillExistingProject(sheet);
        // Replaces the port the sheet filled in by itself, which would otherwise be valid in every
        // case.
        portField(sheet)->setText(c.port);
        edit(sheet, "Aliases")->setText(c.aliases);
        if (!c.root.isEmpty()) {
            // This folder exists but lies outside the project, so the refusal is about containment
            // and not about a missing folder.
            folderField(sheet, "DocumentRoot")->setText(c.root);
        }
        button(sheet, "RegisterSite")->click();
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_EQ(noticeText(sheet), QString::fromUtf8(c.sentence));
        EXPECT_TRUE(model().preferences().projects.empty());
    }
}

// The button needs two eligible installations, a model that may make changes, and Composer where
// the chosen starter uses it. Only the lack of Composer brings up its panel; root and unreadable
// preferences disable the button without it.
TEST_F(ProjectSheetTests, ThePrimaryButtonNeedsBothInstallationsAChangeableModelAndComposerForItsStarters) {
    struct Case {
        const char* name;
        std::optional<SiteStarter> starter;
        bool withComposer;
        uid_t user;
        bool unreadablePreferences;
        bool enabled, composerPanel;
        const char* title;
    };
    const std::vector<Case> cases{
        {"existing project", std::nullopt, false, ordinaryUser, false, true, false, "Register Site"},
        {"Laravel without Composer", SiteStarter::laravel, false, ordinaryUser, false, false, true,
         "Create Laravel Site"},
        {"CodeIgniter without Composer", SiteStarter::codeIgniter, false, ordinaryUser, false, false, true,
         "Create CodeIgniter 4 Site"},
        {"CodeIgniter with Composer", SiteStarter::codeIgniter, true, ordinaryUser, false, true, false,
         "Create CodeIgniter 4 Site"},
        {"WordPress never needs Composer", SiteStarter::wordPress, false, ordinaryUser, false, true, false,
         "Create WordPress Site"},
        {"root", std::nullopt, false, 0, false, false, false, "Register Site"},
        {"unreadable preferences", std::nullopt, false, ordinaryUser, true, false, false, "Register Site"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is settled before the model is built, in both directions, so no case inherits
        // the previous one's preferences. Removing a file that does not exist is not an error for
        // fs::remove().
        if (c.unreadablePreferences) {
            writeFile(store.preferencesPath(), "[]");
        } else {
            fs::remove(store.preferencesPath());
        }
        std::vector<Installation> installed{nginx(), php()};
        if (c.withComposer) {
            installed.push_back(composerKeg());
        }
        modelWith(installed, c.user);
        ProjectSheet sheet(model(), seams());
        chooseSource(sheet, c.starter);
        EXPECT_EQ(button(sheet, "RegisterSite")->text(), c.title);
        EXPECT_EQ(button(sheet, "RegisterSite")->isEnabled(), c.enabled);
        EXPECT_EQ(shown(sheet, "ComposerRequired"), c.composerPanel);
        // The two folder fields exclude each other: an existing project names its own folder,
        // while a starter names the parent in which a new one is created.
        EXPECT_EQ(shown(sheet, "ProjectFolder"), !c.starter.has_value());
        EXPECT_EQ(shown(sheet, "ParentFolder"), c.starter.has_value());
        if (c.composerPanel) {
            // The panel's install button has to work while the primary button is disabled, as it
            // is the way out of that state.
            button(sheet, "InstallComposer")->click();
            EXPECT_EQ(requested.back(), Component::composer);
            sheet.show();
            screenshot(sheet, "add-site-composer-required.png");
        }
    }

    // While any operation runs the mode control, the form and the button are disabled.
    fs::remove(store.preferencesPath());
    // The last case left an unreadable file, so it is removed and the model rebuilt; otherwise the
    // button would be disabled with or without an operation.
    modelWith({nginx(), php()});
    ProjectSheet sheet(model(), seams());
    holdOperation("Previewing nginx");
    EXPECT_FALSE(find(sheet, "ProjectSource")->isEnabled());
    EXPECT_FALSE(find(sheet, "SiteForm")->isEnabled());
    EXPECT_FALSE(button(sheet, "RegisterSite")->isEnabled());
    // The running operation is not the sheet's own submission, so the sheet can still be
    // cancelled. During a starter creation, tested below, Cancel is disabled.
    EXPECT_TRUE(button(sheet, "Cancel")->isEnabled());
    release();
    EXPECT_TRUE(button(sheet, "RegisterSite")->isEnabled());
}

TEST_F(ProjectSheetTests, AStarterCreationKeepsTheSheetOpenShowsItsProgressLineAndItsFailure) {
    facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
    facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
    // The parent must exist beforehand; only the new folder inside it is left to the creation.
    fs::create_directories(folder("Sites"));
    modelWith({nginx(), php()});
    ProjectSheet sheet(model(), seams());
    sheet.show();
    chooseSource(sheet, SiteStarter::wordPress);
    EXPECT_EQ(find<QLabel>(sheet, "ModeText")->text(),
              "Downloads WordPress from wordpress.org. Finish setup in your browser with an existing MySQL or "
              "MariaDB database.");
    QTest::keyClicks(edit(sheet, "Name"), "Blog");
    folderField(sheet, "ParentFolder")->setText(QString::fromStdString(folder("Sites")));
    QTest::keyClicks(edit(sheet, "Hostname"), "blog.test");
    // The folder name is left blank, so the suggestion derived from "blog.test" is used and the
    // new directory ends in "/blog".
    EXPECT_EQ(edit(sheet, "NewFolderName")->placeholderText(), "blog");

    button(sheet, "RegisterSite")->click();
    auto call = facade->createStarterSiteCalls.next();
    EXPECT_EQ(call->argument<0>(), SiteStarter::wordPress);
    // A reference into the recorded call, valid here because call is held until the end of the
    // test.
    const Project& project = call->argument<1>();
    // Compared with the canonical parent, since a temporary folder may be reached through a
    // symbolic link and the sheet hands over the resolved path.
    EXPECT_EQ(project.directory, fs::canonical(folder("Sites")).string() + "/blog");
    EXPECT_EQ(project.documentRoot, project.directory + "/public");
    EXPECT_EQ(project.phpFramework, SiteStarter::wordPress);
    // The sixth argument is the progress callback. Calling it by hand plays the facade's part
    // while the creation is still unfinished.
    call->argument<5>()("Downloading the current WordPress release from wordpress.org.");
    // Waits instead of checking at once, because the line need not reach the label within the
    // callback itself.
    waitFor([&] { return find<QLabel>(sheet, "CreationLine")->text().startsWith("Downloading"); }, "the progress line");

    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.submitting());
    EXPECT_TRUE(shown(sheet, "CreationProgress"));
    EXPECT_EQ(find<QLabel>(sheet, "CreationTitle")->text(), "Creating WordPress site…");
    EXPECT_FALSE(button(sheet, "Cancel")->isEnabled());
    EXPECT_FALSE(button(sheet, "RegisterSite")->isEnabled());
    // Escape, tried next, and the Cancel button are both refused until the facade reports an end,
    // so the sheet stays to show the outcome.
    EXPECT_TRUE(sheet.dismissalBlocked());
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isVisible());
    screenshot(sheet, "add-site-creating-starter.png");

    call->fail("The WordPress download did not complete.");
    waitUntilIdle();
    // A failure ends the submission but not the dialog: the entries remain and both buttons work
    // again, so the user can retry or leave.
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(shown(sheet, "CreationProgress"));
    EXPECT_EQ(noticeText(sheet), "The WordPress download did not complete.");
    EXPECT_TRUE(button(sheet, "Cancel")->isEnabled());
    EXPECT_TRUE(button(sheet, "RegisterSite")->isEnabled());
    EXPECT_TRUE(model().projectSheet() == false);
    screenshot(sheet, "add-site-starter-failed.png");

    // After the failure Cancel closes the sheet and nothing was registered.
    button(sheet, "Cancel")->click();
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_TRUE(model().preferences().projects.empty());
}

// The Name field is never filled, yet each sentence concerns the folder, so the folder check comes
// before any complaint about the site's identity.
TEST_F(ProjectSheetTests, ABadNewFolderIsRefusedBeforeTheModelIsAsked) {
    fs::create_directories(folder("Sites"));
    fs::create_directories(folder("Sites/taken"));
    struct Case {
        const char* name;
        QString parent, folderName, hostname;
        std::string sentence;
    };
    // In the first case the hostname "blog" lacks the ".test" ending, so no folder is suggested
    // and the blank name has nothing to fall back on. In the second, " .blog " still starts with a
    // dot once trimmed. The last expects the canonical path in its sentence, because that is the
    // path the sheet checks.
    const std::vector<Case> cases{
        {"no .test hostname and no folder name", QString::fromStdString(folder("Sites")), "", "blog",
         "Choose an existing parent folder and a new folder name using letters, numbers, ., _, or -."},
        {"hidden folder name", QString::fromStdString(folder("Sites")), " .blog ", "blog.test",
         "Choose an existing parent folder and a new folder name using letters, numbers, ., _, or -."},
        {"missing parent", QString::fromStdString(folder("Nowhere")), "blog", "blog.test",
         "Choose an existing parent folder for the new project."},
        {"folder in use", QString::fromStdString(folder("Sites")), "taken", "blog.test",
         "Choose a new folder. This path is already in use or unavailable: " + fs::canonical(folder("Sites")).string() +
             "/taken"},
    };
    modelWith({nginx(), php()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectSheet sheet(model(), seams());
        chooseSource(sheet, SiteStarter::wordPress);
        folderField(sheet, "ParentFolder")->setText(c.parent);
        edit(sheet, "NewFolderName")->setText(c.folderName);
        edit(sheet, "Hostname")->setText(c.hostname);
        button(sheet, "RegisterSite")->click();
        EXPECT_EQ(noticeText(sheet).toStdString(), c.sentence);
        // The sheet neither enters its submitting state nor starts an operation in the model, so
        // the next case can reuse that model without waiting.
        EXPECT_FALSE(sheet.submitting());
        EXPECT_FALSE(model().operation().has_value());
    }
}

} // namespace
} // namespace fenmarl::testing

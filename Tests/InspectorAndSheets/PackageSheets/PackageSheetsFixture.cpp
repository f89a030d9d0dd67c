/*
 * Prepares models with scripted answers, then reads and drives the sheets built over them by
 * looking up child widgets by object name. A test calls modelShowing first, builds a sheet on the
 * returned model, and passes that sheet to the other helpers. Visibility is judged relative to the
 * given parent, so texts and children can be checked on a sheet that was never shown.
 */
#include "InspectorAndSheets/PackageSheets/PackageSheetsFixture.hpp"

#include <filesystem>

#include <QApplication>
#include <QTest>

namespace fenmarl::testing {

WorkspaceModel& PackageSheetsFixture::modelShowing(const Snapshot& snapshot, uid_t user, bool answerDiscoveries) {
    WorkspaceModel& model = makeModel(user);
    WorkspaceModelTesting::replaceDiscovery(model, snapshot);
    if (answerDiscoveries) {
        facade->discoverCalls.answer(snapshot);
    }
    // Both stay empty and are answered even when discoveries are left to the test.
    facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
    facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
    return model;
}

std::vector<std::string> PackageSheetsFixture::shownTexts(const QWidget& parent, const QString& name) {
    std::vector<std::string> texts;
    for (const QLabel* label : parent.findChildren<QLabel*>(name)) {
        if (label->isVisibleTo(&parent)) {
            texts.push_back(label->text().toStdString());
        }
    }
    return texts;
}

bool PackageSheetsFixture::shows(const QWidget& parent, const QString& name) {
    const auto* found = parent.findChild<QWidget*>(name);
    return found != nullptr && found->isVisibleTo(&parent);
}

void PackageSheetsFixture::click(const QWidget& parent, const QString& name) {
    auto& button = child<QAbstractButton>(parent, name);
    // A failed assertion leaves only this function; the calling test goes on without the click.
    ASSERT_TRUE(button.isVisibleTo(&parent)) << name.toStdString() << " is hidden";
    ASSERT_TRUE(button.isEnabled()) << name.toStdString() << " is disabled";
    QTest::mouseClick(&button, Qt::LeftButton);
}

void PackageSheetsFixture::screenshot(QWidget& widget, const std::string& name) {
    std::filesystem::create_directories(FENMARL_SCREENSHOT_DIR);
    QApplication::processEvents();
    widget.grab().save(QString::fromStdString(std::string(FENMARL_SCREENSHOT_DIR) + "/" + name + ".png"));
}

} // namespace fenmarl::testing

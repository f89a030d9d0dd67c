#pragma once

#include <string>
#include <vector>

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "Model/ModelFixture.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {

// The package sheets' tests: a model on the scripted facade whose discoveries find `snapshot`.
class PackageSheetsFixture : public ModelFixture {
protected:
    // A model as the account `user`, showing `snapshot`; every later discovery finds it again, or
    // waits for the test unless `answerDiscoveries`.
    WorkspaceModel& modelShowing(const Snapshot& snapshot, uid_t user = ordinaryUser, bool answerDiscoveries = true);

    // The named child, failing the test when there is none.
    template <typename Widget> Widget& child(const QWidget& parent, const QString& name) {
        auto* found = parent.findChild<Widget*>(name);
        if (found == nullptr) {
            ADD_FAILURE() << "no child named " << name.toStdString();
            throw std::runtime_error("missing child " + name.toStdString());
        }
        return *found;
    }
    // The texts of the shown labels named `name`, in the order they were made (which is the order
    // they stand in).
    static std::vector<std::string> shownTexts(const QWidget& parent, const QString& name);
    // Whether a child named `name` exists and is shown.
    static bool shows(const QWidget& parent, const QString& name);
    // Clicks the named button, failing when it is missing, hidden or disabled.
    void click(const QWidget& parent, const QString& name);
    // Writes the widget's picture into the build tree's screenshot folder.
    static void screenshot(QWidget& widget, const std::string& name);
};

} // namespace fenmarl::testing

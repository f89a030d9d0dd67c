#pragma once

#include <QWidget>

#include "FenmarlCore/RuntimeEnvironments.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"

class QLabel;

namespace fenmarl {

class PathRow;
class WorkspaceModel;

// One Python or Perl environment of a site on the card surface: "<site> · <tool>" with the tool's
// icon, the environment folder as a path row without "Open Configuration", and the interpreter
// when one was found.
class EnvironmentCard : public Panel {
    Q_OBJECT
public:
    EnvironmentCard(WorkspaceModel& model, const RuntimeEnvironment& environment, QWidget* parent = nullptr);

    const RuntimeEnvironment& environment() const { return environment_; }
    QLabel* titleLabel() const { return title_; }
    PathRow* pathRow() const { return path_; }
    // Null without an interpreter.
    QLabel* interpreterLabel() const { return interpreter_; }

private:
    RuntimeEnvironment environment_;
    QLabel* title_;
    PathRow* path_;
    QLabel* interpreter_ = nullptr;
};

} // namespace fenmarl

#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QObject>

class QSocketNotifier;

namespace fenmarl {

// The window's tie to the application that opened it: a process descriptor (pidfd) of that
// application, which becomes readable once the application has ended; then `ended` runs, once, on
// the GUI thread. The descriptor is the lifeline's and closes with it.
class ApplicationLifeline final : public QObject {
    Q_OBJECT
public:
    ApplicationLifeline(int descriptor, std::function<void()> ended, QObject* parent = nullptr);
    ~ApplicationLifeline() override;
    ApplicationLifeline(const ApplicationLifeline&) = delete;
    ApplicationLifeline& operator=(const ApplicationLifeline&) = delete;

private:
    int descriptor_;
    std::function<void()> ended_;
    QSocketNotifier* notifier_;
};

// What `--lifeline TEXT` names, checked: a descriptor above 2 that is a process descriptor.
enum class LifelineCheck { alive, ended, invalid };
LifelineCheck checkLifeline(const std::string& text, int& descriptor);

} // namespace fenmarl

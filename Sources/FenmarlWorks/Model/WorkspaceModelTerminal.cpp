// The Terminal choice, the login-shell check and the service log excerpt.

#include <utility>

#include "FenmarlWorks/Model/ServiceLog.hpp"
#include "FenmarlWorks/Model/TerminalChoice.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {
namespace {

// The file name of a path, trailing slashes ignored.
std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

} // namespace

std::optional<std::string> WorkspaceModel::terminalOverride(Component component) const {
    return terminalDefault(preferences_, terminalKind(component));
}

std::optional<std::string> WorkspaceModel::loginProfile() const {
    try {
        return services_.facade->loginProfile();
    } catch (const std::exception&) {
        // Any other shell simply has no profile to show.
        return std::nullopt;
    }
}

std::string WorkspaceModel::setTerminalOverride(const std::optional<Component>& component,
                                                const std::optional<Installation>& installation,
                                                const OperationContext& context) {
    // Judged on what the model shows now, so a saved default that vanished is caught before the
    // profile is touched.
    const TerminalSelection selection = context.onModel([this, &component, &installation] {
        return terminalSelection(component, installation, preferences_, snapshot_.installed);
    });
    const CLIDiagnostic diagnostic = services_.facade->selectCLI(selection.php, selection.mysql);
    // The settings as they are once the profile is rewritten (the inspector may have changed since),
    // stored over a fresh read of the file, so a site another running copy registered survives.
    const Preferences current = context.onModel([this] { return preferences_; });
    Preferences saved = services_.store.savePlainSettings(withTerminalSelection(current, selection, installation));
    context.onModel([this, saved = std::move(saved), diagnostic]() mutable {
        preferences_ = std::move(saved);
        emit preferencesChanged();
        publish(cliDiagnostic_, std::optional<CLIDiagnostic>(diagnostic), &WorkspaceModel::cliDiagnosticChanged);
    });
    context.output(diagnostic.report());
    return terminalChoiceResult(component, installation.has_value(), diagnostic.verified());
}

void WorkspaceModel::diagnoseCLI() {
    begin("Checking login shell", false, false, {}, {},
          [this, facade = services_.facade](const OperationContext& context) -> std::string {
              const auto [php, mysql] = context.onModel(
                  [this] { return std::pair(item(preferences_.phpDefault), item(preferences_.mysqlDefault)); });
              const CLIDiagnostic diagnostic = facade->diagnoseCLI(php, mysql);
              context.onModel([this, diagnostic] {
                  publish(cliDiagnostic_, std::optional<CLIDiagnostic>(diagnostic),
                          &WorkspaceModel::cliDiagnosticChanged);
              });
              context.output(diagnostic.report());
              return diagnostic.verified() ? "The selected CLI tools resolved to their expected paths."
                                           : "Login diagnostic complete. Review command resolution.";
          });
}

void WorkspaceModel::readLog(std::string path, std::string service) {
    std::string title = "Reading " + lastPathComponent(path);
    begin(std::move(title), false, false, {}, {},
          [this, facade = services_.facade, path = std::move(path),
           service = std::move(service)](const OperationContext& context) -> std::string {
              const ServiceLog::Run run = [&facade](const std::string& executable,
                                                    const std::vector<std::string>& arguments,
                                                    std::optional<double> timeout, std::size_t limit) {
                  return facade->run(executable, arguments, timeout, limit);
              };
              std::string text = ServiceLog::excerpt(run, PlatformPaths::current().tail, path);
              context.onModel([this, source = service + " · " + path, text = std::move(text)]() mutable {
                  publish(logSource_, std::optional<std::string>(std::move(source)), &WorkspaceModel::logSourceChanged);
                  publish(logText_, std::optional<std::string>(std::move(text)), &WorkspaceModel::logTextChanged);
                  setSection(Section::logs);
              });
              return "Log snapshot loaded.";
          });
}

} // namespace fenmarl

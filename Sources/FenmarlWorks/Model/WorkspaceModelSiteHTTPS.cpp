// Preparing HTTPS for a site, and proving its HTTPS address before a site is opened over it.

#include <exception>
#include <string_view>
#include <utility>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlWorks/Model/SiteOutcomes.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {
namespace {

// Serves both as the result of prepareHTTPS and as the prefix noteHTTPSVerified looks for in
// status_, so one constant keeps the two in step.
constexpr std::string_view httpsPrepared =
    "HTTPS configuration prepared. Approve the local certificate in Set Up HTTPS.";

} // namespace

void WorkspaceModel::reviewHTTPS(Project project) {
    publish(httpsError_, std::optional<std::string>(), &WorkspaceModel::httpsErrorChanged);
    setHttpsProject(std::move(project));
}

// A failure is reported twice: its cleaned text goes to httpsError_, and the exception then goes
// on to the operation itself. The old error is cleared first, so a text seen afterwards belongs to
// this attempt.
void WorkspaceModel::prepareHTTPS(Project project) {
    publish(httpsError_, std::optional<std::string>(), &WorkspaceModel::httpsErrorChanged);
    std::string title = "Preparing HTTPS for " + project.hostname;
    // The sheet stays open whatever the outcome: the certificate still has to be approved there.
    begin(std::move(title), true, false, {}, {},
          [this, project = std::move(project)](const OperationContext& context) -> std::string {
              try {
                  // preferences_ is read through onModel because the action does not run as part
                  // of the model. The clash check then works on its own copy of the list.
                  const std::vector<Project> registered = context.onModel([this] { return preferences_.projects; });
                  if (const std::optional<std::string> clash = httpsNameClash(project, registered)) {
                      throw FenmarlError(*clash);
                  }
                  const SiteServer server = siteServer(project, context);
                  // Handed to enableHTTPS rather than called here, so the facade decides when the
                  // registration is saved. The store is written first and the model gets the saved
                  // result; if the write throws, preferences_ stays as it was.
                  const auto save = [this, &context, &project] {
                      Preferences saved = services_.store.enableProjectHTTPS(project);
                      context.onModel([this, saved = std::move(saved)]() mutable {
                          publish(preferences_, std::move(saved), &WorkspaceModel::preferencesChanged);
                      });
                  };
                  const ConfigurationRecovery recovery =
                      services_.facade->enableHTTPS(project, server.context, server.pid, server.reload, save);
                  context.output(journalLine(recovery));
              } catch (const std::exception& error) {
                  context.onModel([this, text = Redaction::clean(error.what())] {
                      publish(httpsError_, std::optional<std::string>(text), &WorkspaceModel::httpsErrorChanged);
                  });
                  // Without the rethrow, control would fall through to the return below and a
                  // failed preparation would be announced as prepared.
                  throw;
              }
              return std::string(httpsPrepared);
          });
}

// Replaces the status only while it still begins with the prepared sentence and no operation is
// active, so a newer message is left alone.
void WorkspaceModel::noteHTTPSVerified(const Project& project) {
    // The prepared sentence may carry its journal after it.
    if (!operation_ && std::string_view(status_).starts_with(httpsPrepared)) {
        publish(status_, "HTTPS is verified for " + project.hostname + ".", &WorkspaceModel::statusChanged);
    }
}

// Gives the HTTPS address only when every check passes, and nothing as soon as one fails. The
// checks may also throw; open catches that and falls back to the plain address.
std::optional<std::string> WorkspaceModel::verifiedHTTPSURL(const Project& project) const {
    if (!project.https) {
        return std::nullopt;
    }
    WorkspaceFacade& facade = *services_.facade;
    if (facade.helperState(BundledDaemon::https).kind != BundledDaemonState::Kind::ready) {
        return std::nullopt;
    }
    if (facade.hostnameStatus(project) != LocalHostnameStatus::mapped()) {
        return std::nullopt;
    }
    // The certificate is asked about first: when it is not trusted, the route is not tried at all.
    if (!facade.isTrusted(project) || !facade.routesHTTPS(project, LocalTLS::publicPort)) {
        return std::nullopt;
    }
    return LocalTLS::url(project.hostname, LocalTLS::publicPort);
}

} // namespace fenmarl

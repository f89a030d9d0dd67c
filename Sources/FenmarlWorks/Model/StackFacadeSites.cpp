// The site calls of the running application's facade for registration and configuration: the
// PHP-FPM context, the configuration service's draft, apply and probes, and the starter installer on
// the stack's runner.

#include "FenmarlCore/SiteStarterInstaller/SiteStarterInstaller.hpp"
#include "FenmarlWorks/Model/StackFacade.hpp"

namespace fenmarl {

// Like the other forwarding calls here, this catches nothing: an exception from the core passes
// unchanged to the worker that called.
FPMContext StackFacade::fpmContext(const Installation& php) {
    return stack_.services.fpmContext(php);
}

// The returned draft is what `apply` later takes, together with an Nginx context, so the two calls
// belong in this order.
ConfigurationDraft StackFacade::draft(const Project& project, const NginxContext& nginx,
                                      const std::string& fastCGIEndpoint) {
    return stack_.configuration.draft(project, nginx, fastCGIEndpoint);
}

// An empty `nginxPID` is passed on as it is; this layer neither looks up a process nor refuses the
// call.
ConfigurationRecovery StackFacade::apply(const std::string& candidate, const ConfigurationDraft& draft,
                                         const NginxContext& nginx, std::optional<int> nginxPID,
                                         const ProjectConfiguration::ReloadAction& reload,
                                         const ProjectConfiguration::CommitAction& commit) {
    return stack_.configuration.apply(candidate, draft, nginx, nginxPID, reload, commit);
}

SiteProbe StackFacade::probe(const Project& project) {
    return stack_.configuration.probe(project);
}

std::string StackFacade::browserURL(const Project& project, bool preferPort80) {
    return stack_.configuration.browserURL(project, preferPort80);
}

void StackFacade::createStarterSite(SiteStarter starter, const Project& project, const std::string& php,
                                    const std::optional<std::string>& composer, const std::string& providerPrefix,
                                    LineSink output) {
    // The installer is a temporary that lives until the end of this statement, so each call works
    // with its own and nothing is left over for the next. An absent `composer` is handed on as
    // absent, with no fallback chosen here.
    SiteStarterInstaller{.runner = stack_.provider.runner()}.create(starter, project, php, composer, providerPrefix,
                                                                    output);
}

} // namespace fenmarl

// Checking a site with one test request, and opening it in the desktop's browser.

#include <utility>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlWorks/Model/SiteAddress.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "Platform/PlatformWords.hpp"

namespace fenmarl {

// Turns one probe status into a verdict. A failed verdict still becomes the site's result before
// it is thrown, so the site keeps the sentence and the operation fails with the same words.
void WorkspaceModel::verify(Project project) {
    if (operation_.has_value() || scanning_) {
        return;
    }
    std::string title = "Checking " + project.hostname; // before the site moves into the action
    begin(std::move(title), false, false, {}, {},
          [this, facade = services_.facade,
           project = std::move(project)](const OperationContext& context) -> std::string {
              const SiteVerification verification = siteVerification(facade->probe(project).status);
              context.onModel([this, &project, &verification] { recordSiteResult(project.id, verification.sentence); });
              if (!verification.passed) {
                  throw FenmarlError(verification.sentence);
              }
              return verification.sentence;
          });
}

// Chooses the address in two steps: the HTTPS one if verifiedHTTPSURL can prove it, otherwise the
// one browserURL gives. The outcome, good or bad, is then stored as the site's result.
void WorkspaceModel::open(Project project, bool wordpressUpdates) {
    if (operation_.has_value() || scanning_) {
        return;
    }
    std::string title = "Opening " + project.hostname; // before the site moves into the action
    begin(std::move(title), false, false, {}, {},
          [this, facade = services_.facade, openURL = services_.openURL, project = std::move(project),
           wordpressUpdates](const OperationContext& context) -> std::string {
              // The inner lambda holds references to text and project, which works because onModel
              // finishes the call before it returns.
              const auto result = [this, &context, &project](std::string text) {
                  context.onModel([this, &project, &text] { recordSiteResult(project.id, text); });
              };
              std::optional<std::string> address;
              try {
                  address = verifiedHTTPSURL(project);
              } catch (const std::exception&) {
                  // An HTTPS route that cannot be checked is no route: the plain address follows.
              }
              if (!address) {
                  // browserURL is told whether the HTTP helper is ready, as that can decide the
                  // port in the plain address.
                  const bool port80 = facade->helperState(BundledDaemon::http).kind == BundledDaemonState::Kind::ready;
                  try {
                      address = facade->browserURL(project, port80);
                  } catch (const std::exception& error) {
                      // Recorded before the rethrow, since the code below that records a result is
                      // no longer reached.
                      result(Redaction::clean(error.what()));
                      throw;
                  }
              }
              // Applied after the choice of address, so the updates page is reached over HTTPS or
              // plain HTTP alike. address holds a value here: the fallback either filled it or
              // threw.
              if (wordpressUpdates) {
                  address = wordPressUpdatesAddress(*address);
              }
              // An unset openURL counts as a failure to open. It is tested first because calling
              // an empty function would throw an error of its own instead of this sentence.
              if (!openURL || !openURL(*address)) {
                  result(onThisPlatform("macOS could not open the site URL."));
                  throw FenmarlError(onThisPlatform("macOS could not open the site URL."));
              }
              std::string opened = "Opened " + project.hostname + " at " + *address;
              result(opened);
              return opened;
          });
}

} // namespace fenmarl

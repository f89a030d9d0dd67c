// The package use cases of the workspace model: the environment setup preview and install, the
// package preview, and the confirmed reviews.

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlWorks/Model/ServiceGroup.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {
namespace {

// Only the plan that was previewed may be installed; its dry-run text does not matter.
bool samePlan(const PackageInstallPlan& left, const PackageInstallPlan& right) {
    // These are the three values installSetup passes to installPackages. A plan previewed with
    // port 8080 and submitted with 8081 is therefore a different plan.
    return left.packages == right.packages && left.prefix == right.prefix && left.nginxHTTPPort == right.nginxHTTPPort;
}

// A count of 1 gives "1 selected package"; 0 and 3 give "0 selected packages" and "3 selected
// packages".
std::string packageCount(std::size_t count) {
    return std::to_string(count) + " selected " + (count == 1 ? "package" : "packages");
}

} // namespace

// A successful preview fills setupPlan_, which installSetup later demands as proof that the user
// saw this plan.
void WorkspaceModel::previewSetup(std::vector<CatalogEntry> entries, int nginxHTTPPort) {
    // Before the gate: even a refused request must not leave an older preview up for installing.
    setSetupPlan(std::nullopt);
    setSetupError(std::nullopt);
    begin("Previewing environment setup", false, false, {}, {},
          [this, facade = services_.facade, entries = std::move(entries),
           nginxHTTPPort](const OperationContext& context) -> std::string {
              PackageInstallPlan plan;
              try {
                  plan = facade->previewSetup(entries, nginxHTTPPort);
              } catch (const std::exception& error) {
                  // setupPlan_ was emptied at the start and stays empty on this path, so nothing
                  // can be installed after a failed preview.
                  context.onModel([this, text = Redaction::clean(error.what())] { setSetupError(text); });
                  throw;
              }
              context.onModel([this, plan] { setSetupPlan(plan); });
              return "Environment setup preview is available.";
          });
}

// Returns without a message when no preview is held or when the plan differs from it. The
// comparison happens on the calling thread, before the job starts.
void WorkspaceModel::installSetup(PackageInstallPlan plan) {
    if (!setupPlan_ || !samePlan(*setupPlan_, plan)) {
        return;
    }
    setSetupError(std::nullopt);
    begin("Installing environment packages", true, true, {}, {},
          [this, facade = services_.facade, plan = std::move(plan)](const OperationContext& context) -> std::string {
              std::vector<Installation> installed;
              try {
                  installed = facade->installPackages(plan.packages, plan.prefix, plan.nginxHTTPPort, context.output);
              } catch (const std::exception& error) {
                  // The plan is dropped together with the report of the error, so another attempt
                  // needs a new preview.
                  context.onModel([this, text = Redaction::clean(error.what())] {
                      setSetupError(text);
                      setSetupPlan(std::nullopt);
                  });
                  throw;
              }
              // Taken before the list is moved into the next lambda, because a moved-from vector
              // no longer has a dependable size.
              const std::size_t count = installed.size();
              context.onModel([this, installed = std::move(installed)]() mutable {
                  publish(setupInstalled_, OptionalInstallationList(std::move(installed)),
                          &WorkspaceModel::setupInstalledChanged);
              });
              return "Installed and verified " + packageCount(count) + ".";
          });
}

// The key keeps both previews of one formula apart: "install:nginx" and "upgrade:nginx" are
// separate entries in packagePlans_, and completeRefresh empties the whole map.
void WorkspaceModel::preview(std::string formula, bool upgrading) {
    const std::string key = (upgrading ? "upgrade:" : "install:") + formula;
    // Built, like the key, before formula is moved into the job.
    const std::string title = "Previewing " + formula;
    begin(title, false, false, {}, {},
          [this, facade = services_.facade, formula = std::move(formula), upgrading,
           key](const OperationContext& context) -> std::string {
              // The sheet shows whichever came last under the key: the dry run, or why there is none.
              const auto store = [this, &context, &key](std::string text) {
                  // The inner lambda copies the key and owns the text, so it does not depend on
                  // the job's locals when it runs on the model's side.
                  context.onModel([this, key, text = std::move(text)] {
                      // The map is copied when this runs, not when the preview started, so entries
                      // added under other keys in the meantime survive.
                      PackagePlanMap plans = packagePlans_;
                      plans[key] = text;
                      publish(packagePlans_, std::move(plans), &WorkspaceModel::packagePlansChanged);
                  });
              };
              std::string plan;
              try {
                  plan = facade->previewPackage(formula, upgrading);
              } catch (const std::exception& error) {
                  // Replaces an earlier plan under the same key, so a stale dry run is not shown
                  // after a failed one.
                  store(Redaction::clean(error.what()));
                  throw;
              }
              store(std::move(plan));
              return "Homebrew preview is available.";
          });
}

// Carries out a confirmed review: the type held in review.action picks the branch, and the
// sentence that branch returns is the job's result. An exception from a branch is not caught here
// and leaves the job.
void WorkspaceModel::execute(Review review, bool allowExistingLAN, std::function<void()> onSuccess) {
    std::string title = review.title();
    begin(std::move(title), true, true, std::move(onSuccess), {},
          [this, facade = services_.facade, review = std::move(review),
           allowExistingLAN](const OperationContext& context) -> std::string {
              // The lambda is compiled once per alternative, and if constexpr discards the other
              // branches, so each one may use fields that only its own type has.
              return std::visit(
                  [&](const auto& item) -> std::string {
                      using Item = std::decay_t<decltype(item)>;
                      if constexpr (std::is_same_v<Item, Review::Install>) {
                          const Installation installed = facade->install(item.entry, context.output);
                          // The id is computed on the worker, but the selection changes on the
                          // model's side. Among these branches only an install moves the selection
                          // here.
                          context.onModel([this, id = installed.id()] { setSelected(id); });
                          return "Installed and verified " + installed.formula + " " + installed.version + ".";
                      } else if constexpr (std::is_same_v<Item, Review::Upgrade>) {
                          // The old version comes from the reviewed installation and the new one
                          // from the result, for example "Upgraded php from 8.3.1 to 8.3.2."
                          const Installation upgraded = facade->upgrade(item.update, item.installation, context.output);
                          return "Upgraded " + upgraded.formula + " from " + item.installation.version + " to " +
                                 upgraded.version + ".";
                      } else if constexpr (std::is_same_v<Item, Review::ServiceChange>) {
                          return changeService(item.action, item.installation, allowExistingLAN, context);
                      } else if constexpr (std::is_same_v<Item, Review::Group>) {
                          // Group members go through the same changeService call as a single
                          // change, and the one allowExistingLAN answer applies to the whole
                          // group.
                          return runServiceGroup(
                              item.installations,
                              [&](const Installation& each) {
                                  return changeService(item.action, each, allowExistingLAN, context);
                              },
                              context.output);
                      } else if constexpr (std::is_same_v<Item, Review::TerminalChoice>) {
                          // Shares setTerminalOverride with the next branch, which passes no
                          // installation in order to have no override.
                          return setTerminalOverride(item.installation.component, item.installation, context);
                      } else if constexpr (std::is_same_v<Item, Review::UseTerminalPATH>) {
                          return setTerminalOverride(item.component, std::nullopt, context);
                      } else {
                          // Takes whatever alternative is left. A new Review type without a branch
                          // of its own would still compile and would refresh the metadata instead.
                          facade->refreshMetadata(context.output);
                          return "Homebrew metadata refreshed.";
                      }
                  },
                  review.action);
          });
}

} // namespace fenmarl

#include "FenmarlWorks/Model/WorkspaceModel.hpp"

#include <exception>
#include <utility>

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/Persistence/OperationLock.hpp"
#include "FenmarlWorks/Model/MainThreadRelay.hpp"

namespace fenmarl {
namespace {

// The text an error shows as the status line, before masking.
std::string descriptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "The operation failed with an unknown error.";
    }
}

// The start-up notice for preferences that could not be read. The reader's own sentence already opens
// with the same words, which are said once; the rest is masked like every error text the model keeps,
// since the reader quotes what it last read (a database address with its password, say).
std::string preferencesIssue(std::string_view description) {
    constexpr std::string_view repeated = "The preferences could not be read: ";
    std::string detail(description.starts_with(repeated) ? description.substr(repeated.size()) : description);
    if (description.starts_with(repeated) && !detail.empty() && detail.front() >= 'a' && detail.front() <= 'z') {
        detail.front() = static_cast<char>(detail.front() - 'a' + 'A');
    }
    return Redaction::clean("Preferences could not be read. " + detail);
}

} // namespace

WorkspaceModel::WorkspaceModel(WorkspaceServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), relay_(std::make_shared<MainThreadRelay>(this)) {
    try {
        preferences_ = services_.store.load();
        inspector_ = preferences_.showInspector;
    } catch (const std::exception& error) {
        stateIssue_ = preferencesIssue(error.what());
    }
}

WorkspaceModel::~WorkspaceModel() {
    // Results and lines still on their way are dropped; then the workers are joined (last member).
    relay_->close();
}

// ---- Properties that views, sheets and menu commands write ----

void WorkspaceModel::setSetupPlan(std::optional<PackageInstallPlan> value) {
    // Plans have no equality of their own: every assignment is announced.
    setupPlan_ = std::move(value);
    emit setupPlanChanged();
}
void WorkspaceModel::setSetupError(std::optional<std::string> value) {
    publish(setupError_, std::move(value), &WorkspaceModel::setupErrorChanged);
}
void WorkspaceModel::setSelected(std::optional<std::string> value) {
    publish(selected_, std::move(value), &WorkspaceModel::selectedChanged);
}
void WorkspaceModel::setSection(std::optional<Section> value) {
    publish(section_, value, &WorkspaceModel::sectionChanged);
}
void WorkspaceModel::setSearch(std::string value) {
    publish(search_, std::move(value), &WorkspaceModel::searchChanged);
}
void WorkspaceModel::setSearchFocusRequest(Uuid value) {
    publish(searchFocusRequest_, value, &WorkspaceModel::searchFocusRequestChanged);
}
void WorkspaceModel::setInstallSheet(bool value) {
    publish(installSheet_, value, &WorkspaceModel::installSheetChanged);
}
void WorkspaceModel::setSetupSheet(bool value) {
    publish(setupSheet_, value, &WorkspaceModel::setupSheetChanged);
}
void WorkspaceModel::setProjectSheet(bool value) {
    publish(projectSheet_, value, &WorkspaceModel::projectSheetChanged);
}
void WorkspaceModel::setDatabaseProject(std::optional<Project> value) {
    publish(databaseProject_, std::move(value), &WorkspaceModel::databaseProjectChanged);
}
void WorkspaceModel::setHostnameProject(std::optional<Project> value) {
    publish(hostnameProject_, std::move(value), &WorkspaceModel::hostnameProjectChanged);
}
void WorkspaceModel::setHttpsProject(std::optional<Project> value) {
    publish(httpsProject_, std::move(value), &WorkspaceModel::httpsProjectChanged);
}
void WorkspaceModel::setRemovingProject(std::optional<Project> value) {
    publish(removingProject_, std::move(value), &WorkspaceModel::removingProjectChanged);
}
void WorkspaceModel::setChangingProjectPort(std::optional<Project> value) {
    publish(changingProjectPort_, std::move(value), &WorkspaceModel::changingProjectPortChanged);
}
void WorkspaceModel::setReview(std::optional<Review> value) {
    // Reviews compare by title only; another payload under the same title must still redraw the sheet.
    review_ = std::move(value);
    emit reviewChanged();
}
void WorkspaceModel::setConfigurationProject(std::optional<Project> value) {
    const bool closing = configurationProject_.has_value() && !value.has_value();
    publish(configurationProject_, std::move(value), &WorkspaceModel::configurationProjectChanged);
    if (closing) {
        dropStaleReviewStatus();
    }
}

// ---- Activity log ----

void WorkspaceModel::record(const std::string& text, std::optional<Uuid> output) {
    activity_.push_back(
        Activity{.id = Uuid::random(), .time = services_.now(), .line = Redaction::clean(text), .output = output});
    if (activity_.size() > activityLimit) {
        activity_.erase(activity_.begin(), activity_.end() - static_cast<std::ptrdiff_t>(activityLimit));
    }
    emit activityChanged();
}

LineSink WorkspaceModel::activitySink(Uuid output) const {
    return [relay = relay_, model = const_cast<WorkspaceModel*>(this), output](const std::string& line) {
        // The relay runs the call only while the model exists, on its thread.
        relay->post([model, line, output] { model->record(line, output); });
    };
}

// ---- Operation runner ----

bool WorkspaceModel::mayBegin(bool mutation) const {
    if (operation_.has_value() || scanning_) {
        return false;
    }
    return !mutation || (!stateIssue_.has_value() && services_.userID != 0);
}

void WorkspaceModel::begin(std::string title, bool mutation, bool rediscover, std::function<void()> onSuccess,
                           std::function<void(const std::string&)> onFailure, OperationAction action) {
    if (!mayBegin(mutation)) {
        return;
    }
    publish(operation_, std::optional<std::string>(title), &WorkspaceModel::operationChanged);
    publish(status_, title + "…", &WorkspaceModel::statusChanged);
    publish(operationFailed_, false, &WorkspaceModel::operationFailedChanged);
    record(title);

    // The job holds copies only: the model may be gone by the time it ends.
    workers_.run([facade = services_.facade, store = services_.store, relay = relay_,
                  context = OperationContext(relay_, activitySink(Uuid::random())), model = this, mutation, rediscover,
                  action = std::move(action), onSuccess = std::move(onSuccess),
                  onFailure = std::move(onFailure)]() mutable {
        Outcome outcome;
        try {
            outcome.text = mutation ? OperationLock(store).perform([&] { return action(context); }) : action(context);
            outcome.succeeded = true;
        } catch (...) {
            outcome.text = descriptionOf(std::current_exception());
        }
        if (rediscover) {
            try {
                outcome.rediscovery = facade->discover(true, {});
            } catch (...) {
                // Discovery reports its problems as issues; a throw here leaves the snapshot as it was.
            }
        }
        relay->post(
            [model, outcome = std::move(outcome), onSuccess = std::move(onSuccess),
             onFailure = std::move(onFailure)]() mutable { model->finish(std::move(outcome), onSuccess, onFailure); });
    });
}

void WorkspaceModel::finish(Outcome outcome, const std::function<void()>& onSuccess,
                            const std::function<void(const std::string&)>& onFailure) {
    if (outcome.rediscovery.has_value()) {
        replaceDiscovery(std::move(*outcome.rediscovery));
        publish(packagePlans_, PackagePlanMap{}, &WorkspaceModel::packagePlansChanged);
    }
    publish(operation_, std::optional<std::string>(), &WorkspaceModel::operationChanged);
    if (outcome.succeeded) {
        // A result sentence may quote what the user typed, such as an endpoint with a password.
        publish(status_, Redaction::clean(outcome.text), &WorkspaceModel::statusChanged);
        record(outcome.text);
        if (onSuccess) {
            onSuccess();
        }
        return;
    }
    const std::string text = Redaction::clean(outcome.text);
    publish(operationFailed_, true, &WorkspaceModel::operationFailedChanged);
    publish(status_, text, &WorkspaceModel::statusChanged);
    record(text);
    if (onFailure) {
        onFailure(text);
    }
}

void WorkspaceModel::replaceDiscovery(Snapshot snapshot) {
    const OptionalTime checkedAt = snapshot.checkedAt;
    snapshot_ = std::move(snapshot);
    emit snapshotChanged();
    publish(servicesCheckedAt_, checkedAt, &WorkspaceModel::servicesCheckedAtChanged);
    publish(serviceStatusIssue_, std::optional<std::string>(), &WorkspaceModel::serviceStatusIssueChanged);
}

} // namespace fenmarl

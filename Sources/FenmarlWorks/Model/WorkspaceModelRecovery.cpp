// Settling, at launch, what an earlier run of the application left cut short.

#include <algorithm>
#include <exception>
#include <utility>

#include "FenmarlCore/Persistence/OperationLock.hpp"
#include "FenmarlWorks/Model/MainThreadRelay.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {

void WorkspaceModel::settleInterruptedWork(std::function<void()> done) {
    if (!isDiscoveringAtLaunch_ || stateIssue_.has_value() || services_.userID == 0) {
        done();
        return;
    }
    std::vector<Installation> nginxInstallations;
    std::copy_if(snapshot_.installed.begin(), snapshot_.installed.end(), std::back_inserter(nginxInstallations),
                 [](const Installation& each) { return each.component == Component::nginx; });
    workers_.run([facade = services_.facade, store = services_.store, relay = relay_, model = this,
                  nginxInstallations = std::move(nginxInstallations), done = std::move(done)]() mutable {
        std::vector<std::string> lines;
        try {
            lines = OperationLock(store).perform([&] { return facade->recoverInterruptedWork(nginxInstallations); });
        } catch (const std::exception&) {
            // Another copy's operation holds the lock (its entries are not interrupted), or there is no
            // state folder yet: nothing to settle now.
        }
        relay->post([model, store = std::move(store), lines = std::move(lines), done = std::move(done)] {
            for (const std::string& line : lines) {
                model->record(line);
            }
            if (!lines.empty()) {
                // A settled change may have saved or removed a registration.
                try {
                    model->publish(model->preferences_, store.load(), &WorkspaceModel::preferencesChanged);
                } catch (const std::exception&) {
                }
            }
            done();
        });
    });
}

} // namespace fenmarl

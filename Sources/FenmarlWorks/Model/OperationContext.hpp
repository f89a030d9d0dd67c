#pragma once

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlWorks/Model/MainThreadRelay.hpp"

namespace fenmarl {

// What the action of one operation gets on its worker thread: the line sink of the activity log, and
// a way to run a step on the GUI thread, where the model's state lives, between its core calls.
class OperationContext {
public:
    // The sentence a worker gets when the model went away before a GUI step of its operation ran.
    static constexpr const char* modelGone = "Kestrow closed before the operation finished.";

    OperationContext(std::shared_ptr<MainThreadRelay> relay, LineSink output)
        : output(std::move(output)), relay_(std::move(relay)) {}

    // Each line becomes one activity-log line (masked there), recorded on the GUI thread in the order
    // the calls were made. Callable from any thread, also after the action returned; lines that
    // arrive after the model is gone are dropped.
    LineSink output;

    // Runs `step` on the GUI thread and waits for its result, or for the error it throws, which
    // passes on here. Throws `modelGone` when the model is destroyed before the step ran. Only for
    // worker threads: called on the GUI thread it would wait for itself.
    template <typename Step> std::invoke_result_t<Step&> onModel(Step step) const {
        using Result = std::invoke_result_t<Step&>;
        auto answer = std::make_shared<std::promise<Result>>();
        std::future<Result> result = answer->get_future();
        relay_->post([answer, step = std::move(step)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    step();
                    answer->set_value();
                } else {
                    answer->set_value(step());
                }
            } catch (...) {
                answer->set_exception(std::current_exception());
            }
        });
        answer.reset(); // a dropped call is then the last owner: its promise breaks
        try {
            return result.get();
        } catch (const std::future_error&) {
            throw FenmarlError(modelGone);
        }
    }

private:
    std::shared_ptr<MainThreadRelay> relay_;
};

} // namespace fenmarl

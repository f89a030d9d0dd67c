#pragma once

#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

class QObject;

namespace fenmarl {

class MainThreadRelay;

// What one background task ended with: its value, or the sentence of the error it threw.
template <typename Result> struct TaskOutcome {
    std::optional<Result> value;
    std::string error;
};

// The live checks and steps of one view, each on a thread of its own so the GUI thread never waits
// for a program. A result comes back to the view's thread only while the view lives: destroying the
// owner asks every task to stop, drops every result not yet delivered and joins the threads, so a
// closed sheet never receives one.
class BackgroundTasks {
public:
    explicit BackgroundTasks(QObject* owner);
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Runs `work` on a new thread and hands its outcome to `done` on the owner's thread.
    template <typename Result>
    void run(std::function<Result(std::stop_token)> work, std::function<void(TaskOutcome<Result>)> done) {
        start([this, work = std::move(work), done = std::move(done)](std::stop_token stop) {
            auto outcome = std::make_shared<TaskOutcome<Result>>(capture(work, stop));
            post([done, outcome] { done(std::move(*outcome)); });
        });
    }

    // From inside a task: runs `call` on the owner's thread and waits for its answer; none when the
    // owner went away first (the call is then dropped without running).
    template <typename Answer> std::optional<Answer> ask(std::function<Answer()> call) {
        auto promise = std::make_shared<std::promise<Answer>>();
        std::future<Answer> answer = promise->get_future();
        // The queued call holds the only reference: dropping it breaks the promise.
        post([promise = std::move(promise), call = std::move(call)] { promise->set_value(call()); });
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return std::nullopt;
        }
    }

private:
    template <typename Result>
    static TaskOutcome<Result> capture(const std::function<Result(std::stop_token)>& work, std::stop_token stop) {
        try {
            return {work(stop), {}};
        } catch (const std::exception& error) {
            return {std::nullopt, error.what()};
        }
    }

    void start(std::function<void(std::stop_token)> job);
    // Queues `call` for the owner's thread; callable from any thread, dropped once the owner is gone.
    void post(std::function<void()> call);

    std::shared_ptr<MainThreadRelay> relay_;
    std::mutex mutex_;
    std::list<std::jthread> threads_;
};

} // namespace fenmarl

#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <variant>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "Model/EventLoop.hpp"

namespace fenmarl::testing {

// The answer type of a fake call whose real counterpart returns nothing.
using Done = std::monostate;

// One call the model made into the fake facade: its arguments, its thread, and the answer the test
// gives it, from whichever thread and whenever it likes. The calling worker waits until then.
template <typename Result, typename... Arguments> class ScriptedCall {
public:
    explicit ScriptedCall(std::tuple<Arguments...> arguments)
        : arguments(std::move(arguments)), thread(std::this_thread::get_id()), result_(answer_.get_future()) {}

    const std::tuple<Arguments...> arguments;
    const std::thread::id thread;

    // The argument at `index`, e.g. the line sink of a call that streams output.
    template <std::size_t index> const auto& argument() const { return std::get<index>(arguments); }

    void resolve(Result value) {
        settle([&] { answer_.set_value(std::move(value)); });
    }
    // The call throws a FenmarlError with this sentence.
    void fail(const std::string& sentence) {
        settle([&] { answer_.set_exception(std::make_exception_ptr(FenmarlError(sentence))); });
    }
    bool answered() const {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    // The caller gave the call up (a stop on the token it was made with) before the test answered it.
    bool cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    // The caller's side of a cancellable call: the call throws `sentence` unless it was answered already.
    void cancel(const std::string& sentence) {
        std::lock_guard lock(mutex_);
        if (!answered_) {
            answered_ = true;
            cancelled_ = true;
            answer_.set_exception(std::make_exception_ptr(FenmarlError(sentence)));
        }
    }

    // The worker's side: the answer, or the error.
    Result wait() { return result_.get(); }

private:
    template <typename Settle> void settle(Settle settle) {
        std::lock_guard lock(mutex_);
        if (!answered_) {
            answered_ = true;
            settle();
        }
    }

    mutable std::mutex mutex_;
    bool answered_ = false;
    bool cancelled_ = false;
    std::promise<Result> answer_;
    std::future<Result> result_;
};

// Every call of one facade method. By default each call waits for the test: `next` hands it over.
// With `answer`, calls are answered at once on the calling thread instead.
template <typename Result, typename... Arguments> class ScriptedCalls {
public:
    using Call = ScriptedCall<Result, Arguments...>;
    using Answer = std::function<Result(const Arguments&...)>;

    static constexpr const char* closedSentence = "The scripted facade is closed.";
    static constexpr const char* cancelledSentence = "The scripted call was cancelled.";

    // The worker's side.
    Result invoke(Arguments... arguments) { return invokeCancellable({}, std::move(arguments)...); }

    // As `invoke`, for a call made with a stop token: a stop requested on it while the call waits for the
    // test ends the call with `cancelledSentence`, and the call shows it was `cancelled()`.
    Result invokeCancellable(std::stop_token cancellation, Arguments... arguments) {
        std::shared_ptr<Call> call;
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            ++count_;
            if (closed_) {
                throw FenmarlError(closedSentence);
            }
            answer = answer_;
            if (!answer) {
                call = std::make_shared<Call>(std::tuple<Arguments...>(std::move(arguments)...));
                waiting_.push_back(call);
                all_.push_back(call);
            }
        }
        if (answer) {
            return answer(arguments...);
        }
        const std::stop_callback cancel(cancellation, [call] { call->cancel(cancelledSentence); });
        return call->wait();
    }

    // Answers this and every later call at once with `answer` (calls already waiting stay waiting).
    void answer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    void answer(Result value) {
        answer([value](const Arguments&...) { return value; });
    }

    // The oldest call not yet handed over, waiting for it (and running the GUI thread's events
    // meanwhile) for up to `seconds`; throws when none arrives.
    std::shared_ptr<Call> next(double seconds = 10) {
        std::shared_ptr<Call> call;
        const bool arrived = runEventsUntil(
            [&] {
                std::lock_guard lock(mutex_);
                if (waiting_.empty()) {
                    return false;
                }
                call = waiting_.front();
                waiting_.pop_front();
                return true;
            },
            seconds);
        if (!arrived) {
            throw std::runtime_error("no scripted call arrived in time");
        }
        return call;
    }

    // Calls made so far, answered or not.
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

    // Fails every unanswered call and every later one: a model being destroyed joins its workers.
    void close() {
        std::deque<std::shared_ptr<Call>> all;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            all.swap(all_);
            waiting_.clear();
        }
        for (const auto& call : all) {
            call->fail(closedSentence);
        }
    }

private:
    mutable std::mutex mutex_;
    int count_ = 0;
    bool closed_ = false;
    Answer answer_;
    std::deque<std::shared_ptr<Call>> waiting_;
    std::deque<std::shared_ptr<Call>> all_;
};

} // namespace fenmarl::testing

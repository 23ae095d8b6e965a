// SPDX-License-Identifier: MIT
#include "common/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qf {

void name_this_thread(std::string_view name) {
    // The kernel keeps 15 bytes and the terminating NUL.
    constexpr size_t kMaxNameBytes = 15;
    const std::string cut(name.substr(0, kMaxNameBytes));
    (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

void lower_this_thread_priority() {
    // The idle class runs only on a CPU nothing else wants; the lowest nice
    // value stands in where the class is refused. Both are the thread's own
    // and pass to the threads it makes.
    constexpr int kLowestNice = 19;
    const sched_param idle{};
    (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLowestNice);
}

namespace {
void* run_boxed(void* arg) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}
}  // namespace

Result<void> run_with_stack(size_t stack_bytes, std::function<void()> fn) {
    // std::thread cannot choose a stack size; pthreads can.
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return Error{std::strerror(rc)};
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    auto* boxed = new std::function<void()>(std::move(fn));
    if (rc == 0) rc = pthread_create(&thread, &attr, run_boxed, boxed);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete boxed;
        return Error{std::string("cannot start a thread: ") + std::strerror(rc)};
    }
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace qf

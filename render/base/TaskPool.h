// A few threads that do the parts of one job side by side, the calling thread among them.
#ifndef RENDER_TASKPOOL_H
#define RENDER_TASKPOOL_H

#include "render/base/Thread.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TaskPool {
public:
    // threads counts the caller: 1 makes no thread. Interrupts (SIGINT,
    // SIGTERM) are never delivered to the pool's threads, so that the thread
    // that handles them sees its system calls interrupted, as without a pool.
    // When the system refuses a thread, the pool keeps those that started and
    // startError() says why.
    explicit TaskPool(int threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    int threads() const { return int(workers.size()) + 1; }
    // 0 when every thread asked for started, else pthread_create's error.
    int startError() const { return error; }

    // Calls task(part, thread) once for each part from 0 to parts - 1, on
    // any of the threads (numbered from 0, the caller), and returns when all
    // are done. One job at a time.
    void run(int parts, const std::function<void(int part, int thread)>& task);

private:
    void work(int thread);
    void doParts(int thread);

    std::vector<std::unique_ptr<Thread>> workers;
    int error = 0;
    std::mutex mutex;
    std::condition_variable started;
    std::condition_variable finished;
    const std::function<void(int, int)>* job = nullptr;
    int jobParts = 0;
    int nextPart = 0;
    int busy = 0;
    unsigned generation = 0;
    bool stopping = false;
};

// The processors this process may run on (its affinity), at least 1.
int usableProcessors();

#endif

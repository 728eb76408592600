// The pool's threads wait for a job, take its parts one by one and report when the last is done.
#include "render/base/TaskPool.h"

#include <sched.h>

TaskPool::TaskPool(int threads)
{
    // Numbers start at 1 because the calling thread is 0. The first refusal ends the loop: asked
    // for 4 and refused at i = 3, the pool keeps two workers.
    for (int i = 1; i < threads && error == 0; ++i) {
        auto worker = std::make_unique<Thread>();
        error = worker->start([this, i] { work(i); });
        if (error == 0)
            workers.push_back(std::move(worker));
    }
}

TaskPool::~TaskPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    started.notify_all();
    for (auto& worker : workers)
        worker->join();
}

void TaskPool::run(int parts, const std::function<void(int part, int thread)>& task)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        job = &task;
        jobParts = parts;
        nextPart = 0;
        busy = 0;
        ++generation;
    }
    if (!workers.empty())
        started.notify_all();
    doParts(0);
    std::unique_lock<std::mutex> lock(mutex);
    // Parts handed out are not yet parts done: busy counts those still running outside the lock.
    // Returning sooner would let a worker call a task the caller has already destroyed.
    finished.wait(lock, [this] { return nextPart >= jobParts && busy == 0; });
    job = nullptr;
}

void TaskPool::doParts(int thread)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (nextPart < jobParts) {
        const int part = nextPart++;
        ++busy;
        const std::function<void(int, int)>& task = *job;
        // Only the task runs unlocked, which is what lets parts overlap; nextPart and busy change
        // under the lock.
        lock.unlock();
        task(part, thread);
        lock.lock();
        --busy;
    }
    if (busy == 0)
        finished.notify_all();
}

void TaskPool::work(int thread)
{
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // The generation tells a new job from one already served, and a thread that wakes
            // after run() has cleared job goes back to waiting.
            started.wait(lock, [&] { return stopping || (generation != seen && job); });
            if (stopping)
                return;
            seen = generation;
        }
        doParts(thread);
    }
}

int usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

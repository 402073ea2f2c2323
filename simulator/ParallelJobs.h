// Runs a batch of independent jobs on the calling thread and one helper thread
// at once, so that an item's images are made on both cores while the caller
// waits for them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace QNM::Simulator {

class ParallelJobs {
public:
    using Job = std::function<void(std::size_t)>;

    ParallelJobs() = default;
    ParallelJobs(const ParallelJobs&) = delete;
    ParallelJobs& operator=(const ParallelJobs&) = delete;
    ~ParallelJobs();

    // Runs job(0) .. job(count - 1), each once, and returns when all have run.
    // A job that throws counts as run. Batches from several threads run one
    // after another.
    void Run(std::size_t count, const Job& job);

private:
    void Work();        // claims and runs jobs of the current batch until none is left
    void HelperLoop();  // the helper thread

    std::mutex m_BatchLock;              // held by Run for a whole batch: one batch at a time
    std::mutex m_Mutex;                  // guards the fields below
    std::condition_variable m_Wake;      // a batch has jobs to claim, or stop
    std::condition_variable m_Finished;  // the batch's last job has run
    const Job* m_Job = nullptr;          // the current batch's job; null between batches
    std::size_t m_Count = 0;             // jobs in the current batch
    std::size_t m_Next = 0;              // the next job to claim
    std::size_t m_Done = 0;              // jobs that have run
    bool m_Stop = false;                 // the destructor asks the helper to end
    std::thread m_Helper;                // started by the first batch of two or more jobs
};

}  // namespace QNM::Simulator

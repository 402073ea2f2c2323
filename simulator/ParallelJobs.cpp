/*
 * Shares out a batch through one counter: the calling thread and the helper each claim the next
 * index under m_Mutex in Work and run that job unlocked, so whichever is free takes the next one.
 * Run publishes the batch, wakes the helper, works on it too, and then waits until the done count
 * reaches the batch size.
 */
#include "simulator/ParallelJobs.h"

#include <system_error>

namespace QNM::Simulator {

ParallelJobs::~ParallelJobs() {
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    if (m_Helper.joinable()) m_Helper.join();
}

void ParallelJobs::Run(std::size_t count, const Job& job) {
    if (count == 0) return;
    std::lock_guard batch(m_BatchLock);
    {
        std::lock_guard lock(m_Mutex);
        m_Job = &job;
        m_Count = count;
        m_Next = 0;
        m_Done = 0;
    }
    if (count > 1) {
        if (!m_Helper.joinable()) {
            try {
                m_Helper = std::thread(&ParallelJobs::HelperLoop, this);
            } catch (const std::system_error&) {
                // No helper: this thread runs the whole batch.
            }
        }
        m_Wake.notify_one();
    }
    Work();
    std::unique_lock lock(m_Mutex);
    // The helper may still be inside a job it claimed when Work returns here. It uses the caller's
    // job through a pointer, so returning earlier could leave it with a dead object.
    m_Finished.wait(lock, [this] { return m_Done == m_Count; });
    m_Job = nullptr;
}

void ParallelJobs::Work() {
    while (true) {
        const Job* job = nullptr;
        std::size_t index = 0;
        {
            std::lock_guard lock(m_Mutex);
            if (m_Job == nullptr || m_Next >= m_Count) return;
            job = m_Job;
            index = m_Next++;
        }
        try {
            (*job)(index);
        } catch (...) {
            // The job's result stays as it was; the batch goes on.
        }
        std::lock_guard lock(m_Mutex);
        if (++m_Done == m_Count) m_Finished.notify_all();
    }
}

void ParallelJobs::HelperLoop() {
    std::unique_lock lock(m_Mutex);
    while (true) {
        m_Wake.wait(lock, [this] { return m_Stop || (m_Job != nullptr && m_Next < m_Count); });
        if (m_Stop) return;
        lock.unlock();
        Work();
        lock.lock();
    }
}

}  // namespace QNM::Simulator

#pragma once

#include <QtGlobal>

#include <memory>
#include <mutex>

namespace korvane {

struct AnalyticsCache; // defined by the scan analytics (insight/analytics.h)

// The cache of compute_all(), kept with the Database for its lifetime. Read and replaced
// as one value under its own lock, never together with the database lock.
class AnalyticsStore final {
    Q_DISABLE_COPY_MOVE(AnalyticsStore)
public:
    AnalyticsStore() = default;
    std::shared_ptr<const AnalyticsCache> cache() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_cache;
    }
    void set_cache(std::shared_ptr<const AnalyticsCache> c)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_cache = std::move(c);
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<const AnalyticsCache> m_cache;
};

} // namespace korvane

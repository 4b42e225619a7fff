#include "links/ombrel/sender_allowances.h"

#include <algorithm>

namespace links::ombrel {

bool SenderAllowances::take(quint32 sender, qsizetype bytes, Clock::Instant now)
{
    auto [place, added] = m_allowances.try_emplace(sender, Allowance{now});
    if (added && m_allowances.size() > kMostSendersTracked) {
        m_allowances.clear();
        place = m_allowances.try_emplace(sender, Allowance{now}).first;
    }
    Allowance& allowance = place->second;
    const double seconds = std::chrono::duration<double>(now - allowance.refilled).count();
    allowance.refilled = now;
    allowance.messages =
        std::min(kBurstMessages, allowance.messages + seconds * kMessagesPerSecond);
    allowance.bytes = std::min(kBurstBytes, allowance.bytes + seconds * kBytesPerSecond);
    if (allowance.messages < 1 || allowance.bytes < double(bytes))
        return false;
    allowance.messages -= 1;
    allowance.bytes -= double(bytes);
    return true;
}

} // namespace links::ombrel

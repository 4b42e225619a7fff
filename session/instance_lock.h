#pragma once

#include <QString>

namespace platform {

// Where the running copy's file `name` + `ending` lives: in $XDG_RUNTIME_DIR, or else in a
// private folder under the user's cache folder; "" where neither can be had.
QString instanceFilePath(const QString& name, const QString& ending);

// Marks the one running copy of the program for this user. The lock is held for as long
// as its owner keeps this object; the kernel also drops it when the process ends, so a
// crash never leaves a stale mark behind. Move-only: one owner, one descriptor.
class InstanceLock
{
  public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return m_descriptor >= 0; }
    // Another copy holds it; the program must not run.
    bool takenByAnotherCopy() const { return m_takenByAnotherCopy; }
    void release();

    // Takes the lock called `name`, in $XDG_RUNTIME_DIR or else in a private folder under
    // the user's cache folder. When no lock file of the user's own can be had the result
    // is neither held nor taken, and the program runs unguarded rather than not at all.
    static InstanceLock acquire(const QString& name);

  private:
    InstanceLock(int descriptor, bool takenByAnotherCopy)
        : m_descriptor(descriptor), m_takenByAnotherCopy(takenByAnotherCopy)
    {
    }

    int m_descriptor = -1;
    bool m_takenByAnotherCopy = false;
};

} // namespace platform

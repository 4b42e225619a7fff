/*
 * Keeps the files offered with arriving messages and runs their fetches. Each offer gets a number,
 * by which the other methods find it in m_fileOffers. An entry's fetch pointer is its state: set
 * while a fetch runs and null otherwise, it bars a second fetch, shields the entry from eviction
 * and tells a cancel whether there is something to stop. An ended fetch leaves its entry in place,
 * so the offer can be fetched again.
 */
#include "core/core.h"
#include "core/message_text.h"

#include <utility>

void Core::offerFiles(const links::Message& message)
{
    for (const links::OfferedFile& file : message.files) {
        // A folder's size is the sender's guess (often none): not shown.
        history.appendNotice(u'|' + message.sender.name +
                             (file.folder
                                  ? QStringLiteral("|发来文件夹|") + file.name + u'|'
                                  : QStringLiteral("|发来文件|") + file.name +
                                        QStringLiteral("|（") + sizeText(file.size) + u'）') +
                             QStringLiteral("，可以点击“接收文件”保存。"));
        // A flood of offers keeps the latest; one being fetched stays to its end.
        while (int(m_fileOffers.size()) >= kMostFileOffers) {
            // The map is ordered by number and the numbers grow, so the first idle entry is the
            // oldest one. With offers 1 to 1024 kept and 1 being fetched, the next file drops 2
            // and is stored as 1025.
            const auto idle = std::find_if(m_fileOffers.begin(), m_fileOffers.end(),
                                           [](const auto& kept) { return !kept.second.fetch; });
            // With every kept offer being fetched, the map grows past the limit instead.
            if (idle == m_fileOffers.end())
                break;
            m_fileOffers.erase(idle);
        }
        const int offer = ++m_lastFileOffer;
        m_fileOffers[offer] = {message.sender, message.sender.name, message.offerNumber, file};
        emit fileOffered(offer, file.name, file.size);
    }
}

// The pointer holds until the entry is evicted; adding other offers does not move it.
const Core::FileOffer* Core::fileOffer(int offer) const
{
    const auto found = m_fileOffers.find(offer);
    return found == m_fileOffers.end() ? nullptr : &found->second;
}

bool Core::receiveFile(int offer, const QString& folder, const QString& name)
{
    const auto found = m_fileOffers.find(offer);
    if (found == m_fileOffers.end() || found->second.fetch || !m_ipmsg)
        return false;
    FileOffer& kept = found->second;
    // A copy, so a name chosen for this fetch leaves the offered one as it was.
    links::OfferedFile saved = kept.file;
    if (!name.isEmpty())
        saved.name = name;
    links::FileFetch* fetch = m_ipmsg->fetchFile(kept.from, kept.offerNumber, saved, folder);
    if (!fetch)
        return false;
    kept.fetch = fetch;
    fetch->setParent(this);
    connect(fetch, &links::FileFetch::progressed, this,
            [this, offer](quint64 received, quint64 size) {
                emit fileProgress(offer, received, size);
            });
    // The pointer is cleared before the signal, so a listener can start the offer again at once.
    // The fetch is deleted later because this runs inside its own signal.
    const auto ended = [this, offer, fetch](bool received) {
        if (const auto still = m_fileOffers.find(offer); still != m_fileOffers.end())
            still->second.fetch = nullptr;
        fetch->deleteLater();
        emit fileReceiveEnded(offer, received);
    };
    connect(fetch, &links::FileFetch::finished, this,
            [this, name = kept.file.name, ended](const QString& path) {
                history.appendNotice(QStringLiteral("已收到文件|") + name +
                                     QStringLiteral("|，保存在") + path + QStringLiteral("。"));
                ended(true);
            });
    connect(fetch, &links::FileFetch::failed, this,
            [this, name = kept.file.name, ended](const QString& reason) {
                history.appendError(QStringLiteral("未能收到文件|") + name + QStringLiteral("|：") +
                                    reason + QStringLiteral("。"));
                ended(false);
            });
    // Started last, so that even a fetch that ends right away is heard.
    fetch->start();
    return true;
}

bool Core::cancelFileReceive(int offer)
{
    const auto found = m_fileOffers.find(offer);
    if (found == m_fileOffers.end() || !found->second.fetch)
        return false;
    links::FileFetch* fetch = std::exchange(found->second.fetch, nullptr);
    fetch->cancel();
    fetch->deleteLater();
    history.appendNotice(QStringLiteral("已取消接收文件|") + found->second.file.name +
                         QStringLiteral("|，收到的部分已删除。"));
    emit fileReceiveEnded(offer, false);
    return true;
}

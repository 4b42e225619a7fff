// iptux's own protocol engine (libiptux-core, from Debian's iptux package) without its
// window, as a real IP Messenger peer for tests. Commands come on stdin, one a line:
//   msg IP TEXT        send TEXT (UTF-8; iptux converts it to what it takes the pal to read)
//   file IP PATH       offer the file or folder PATH to the pal (SENDMSG with FILEATTACHOPT);
//                      it serves it on TCP 2425 when asked
//   detect IP          a BR_ENTRY to IP alone
//   pals               list the pals
//   quit               stop (iptux sends BR_EXIT)
// Events go to stdout, one a line: STARTED, ONLINE/UPDATE pal, OFFLINE key, MESSAGE
// from=... text=..., SENT ok|fail, PAL pal, NOPAL IP, STOPPED; FILEOFFER from=... path=...
// size=... packetn=... fileid=... for each file a pal offers.
// Run: iptux_headless CONFIG.json [FOLDER] (with FOLDER, every offered file is fetched into
// it at once: ACCEPT PATH, then RECV_FILE_STARTED and RECV_FILE_FINISHED; the engine dies
// fetching a folder, even iptux's own; CONFIG may hold nick_name, belong_group, bind_ip,
// preference_encode, candidacy_encode, archive_path; "{}" is enough), inside a test's
// network namespace only: it announces itself to the whole LAN.
#include <iptux-core/CoreThread.h>
#include <iptux-core/IptuxConfig.h>
#include <iptux-core/ProgramData.h>

#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

using namespace iptux;

namespace {

std::mutex outMutex;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(outMutex);
    std::cout << line << std::endl;
}

std::string palText(CPPalInfo pal)
{
    if (!pal)
        return "(none)";
    return pal->GetKey().ToString() + " name=" + pal->getName() + " user=" + pal->getUser() +
           " host=" + pal->getHost() + " version=" + pal->getVersion() +
           " encode=" + pal->getEncode() + " group=" + pal->getGroup();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: iptux_headless CONFIG.json\n";
        return 2;
    }
    auto config = std::make_shared<IptuxConfig>(std::string(argv[1]));
    auto data = std::make_shared<ProgramData>(config);
    CoreThread core(data);
    const std::string folder = argc > 2 ? argv[2] : "";
    core.signalEvent.connect([&core, folder](std::shared_ptr<const Event> event) {
        switch (event->getType()) {
        case EventType::NEW_PAL_ONLINE:
            say("ONLINE " +
                palText(std::dynamic_pointer_cast<const NewPalOnlineEvent>(event)->getPalInfo()));
            break;
        case EventType::PAL_UPDATE:
            say("UPDATE " +
                palText(std::dynamic_pointer_cast<const PalUpdateEvent>(event)->getPalInfo()));
            break;
        case EventType::PAL_OFFLINE:
            say("OFFLINE " +
                std::dynamic_pointer_cast<const PalOfflineEvent>(event)->GetPalKey().ToString());
            break;
        case EventType::NEW_MESSAGE: {
            const auto& message =
                std::dynamic_pointer_cast<const NewMessageEvent>(event)->getMsgPara();
            std::string text;
            for (const auto& content : message.dtlist)
                text += (content.type == MessageContentType::STRING ? "" : "[pic]") + content.data;
            // Line breaks written out, so that one message stays one line.
            std::string flat;
            for (const char c : text)
                flat += c == '\n'   ? std::string("\\n")
                        : c == '\r' ? std::string("\\r")
                                    : std::string(1, c);
            say("MESSAGE from=" + (message.getPal() ? message.getPal()->GetKey().ToString() : "?") +
                " source=" + std::to_string(int(message.stype)) + " text=" + flat);
            break;
        }
        case EventType::NEW_SHARE_FILE_FROM_FRIEND: {
            const auto& file =
                std::dynamic_pointer_cast<const NewShareFileFromFriendEvent>(event)->GetFileInfo();
            say("FILEOFFER from=" + (file.fileown ? file.fileown->GetKey().ToString() : "?") +
                " path=" + (file.filepath ? file.filepath : "") + " size=" +
                std::to_string(file.filesize) + " packetn=" + std::to_string(file.packetn) +
                " fileid=" + std::to_string(file.fileid));
            if (!folder.empty()) {
                auto* taken = new FileInfo(file);
                std::string name = file.filepath ? file.filepath : "unnamed";
                if (const auto slash = name.rfind('/'); slash != std::string::npos)
                    name = name.substr(slash + 1);
                taken->filepath = strdup((folder + "/" + name).c_str());
                say("ACCEPT " + std::string(taken->filepath));
                core.RecvFileAsync(taken);
            }
            break;
        }
        case EventType::RECV_FILE_STARTED:
            say("RECV_FILE_STARTED");
            break;
        case EventType::RECV_FILE_FINISHED:
            say("RECV_FILE_FINISHED");
            break;
        case EventType::SEND_FILE_STARTED:
            say("SEND_FILE_STARTED");
            break;
        case EventType::SEND_FILE_FINISHED:
            say("SEND_FILE_FINISHED");
            break;
        default:
            say("EVENT " + std::to_string(int(event->getType())));
        }
    });
    core.start();
    say("STARTED");
    std::string line;
    // iptux numbers the files it offers from 10,000 up (its engine refuses lower numbers).
    uint32_t fileId = 20000;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string op, ip;
        in >> op >> ip;
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        if (op == "quit")
            break;
        if (op == "pals") {
            for (const auto& pal : core.GetPalList())
                say("PAL " + palText(pal));
            say("PALS END");
            continue;
        }
        if (op == "detect") {
            core.SendDetectPacket(ip);
            say("DETECT " + ip);
            continue;
        }
        auto pal = core.GetPal(ip);
        if (!pal) {
            say("NOPAL " + ip);
            continue;
        }
        if (op == "msg") {
            // Line breaks come written out, as MESSAGE writes them.
            std::string text;
            for (size_t i = 0; i < rest.size(); ++i) {
                if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == 'n') {
                    text += '\n';
                    ++i;
                } else {
                    text += rest[i];
                }
            }
            say(std::string("SENT ") + (core.SendMessage(pal, text) ? "ok" : "fail"));
        } else if (op == "file") {
            struct stat status;
            if (stat(rest.c_str(), &status) != 0) {
                say("NOFILE " + rest);
                continue;
            }
            auto file = std::make_shared<FileInfo>();
            file->fileid = fileId++;
            file->fileattr = S_ISDIR(status.st_mode) ? FileAttr::DIRECTORY : FileAttr::REGULAR;
            file->filesize = status.st_size;
            file->filepath = strdup(rest.c_str());
            file->filectime = uint32_t(status.st_ctime);
            file->filenum = 0;
            file->fileown = pal;
            core.Lock();
            core.AddPrivateFile(file);
            core.Unlock();
            core.BcstFileInfoEntry({pal.get()}, {file.get()});
            say("OFFERED " + rest + " fileid=" + std::to_string(file->fileid));
        }
    }
    core.stop();
    say("STOPPED");
    return 0;
}

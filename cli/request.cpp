/*
 * Turns a Request into a JSON object and back, so that one process can hand a command to another.
 * The reader accepts exactly the fields the writer produces, so toJson, requestFromJson and the
 * key lists must change together. textFromInput and interfaceName are not carried and come back
 * with their defaults.
 */
#include "cli/request.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

namespace cli {

namespace {

struct CommandName
{
    Command command;
    const char* name;
};

// Used in both directions, so a changed word is refused by a running copy that still has the old
// one.
constexpr CommandName kCommandNames[] = {
    {Command::Send, "send"}, {Command::Broadcast, "broadcast"}, {Command::List, "list"}};

const QStringList kTexts{QStringLiteral("command"), QStringLiteral("target"),
                         QStringLiteral("text"), QStringLiteral("signature")};
const QStringList kFlags{QStringLiteral("quiet"), QStringLiteral("namesOnly"),
                         QStringLiteral("receivers")};
const QString kFiles = QStringLiteral("files");

} // namespace

QJsonObject toJson(const Request& request)
{
    // Stays empty for a command without a row in the table, and requestFromJson refuses an empty
    // word.
    QString command;
    for (const CommandName& name : kCommandNames) {
        if (name.command == request.command)
            command = QLatin1String(name.name);
    }
    return {{QStringLiteral("command"), command},
            {QStringLiteral("target"), request.target},
            {QStringLiteral("text"), request.text},
            {QStringLiteral("signature"), request.signature},
            {QStringLiteral("quiet"), request.quiet},
            {QStringLiteral("namesOnly"), request.namesOnly},
            {QStringLiteral("receivers"), request.receivers},
            {kFiles, QJsonArray::fromStringList(request.files)}};
}

std::optional<Request> requestFromJson(const QJsonObject& object)
{
    Request request;
    for (auto field = object.begin(); field != object.end(); ++field) {
        if (field.key() == kFiles) {
            if (!field->isArray())
                return std::nullopt;
            for (const QJsonValue path : field->toArray()) {
                // One bad path refuses the whole request; an empty array is fine and means no
                // files.
                if (!path.isString() || path.toString().isEmpty())
                    return std::nullopt;
                request.files << path.toString();
            }
        } else if (kTexts.contains(field.key())
                       ? !field->isString()
                       : !kFlags.contains(field.key()) || !field->isBool()) {
            // Reached by a text that is no string, a flag that is no boolean, and a key in none of
            // the lists.
            return std::nullopt;
        }
    }
    // Keys in an object are unique and the loop let only known ones pass, so a size of 4 + 3 + 1 =
    // 8 proves that none is missing. The conversions below therefore never fall back to a default.
    if (object.size() != kTexts.size() + kFlags.size() + 1)
        return std::nullopt;
    const QString command = object.value(QStringLiteral("command")).toString();
    const auto known = std::find_if(
        std::begin(kCommandNames), std::end(kCommandNames),
        [&command](const CommandName& name) { return command == QLatin1String(name.name); });
    if (known == std::end(kCommandNames))
        return std::nullopt;
    request.command = known->command;
    request.target = object.value(QStringLiteral("target")).toString();
    request.text = object.value(QStringLiteral("text")).toString();
    request.signature = object.value(QStringLiteral("signature")).toString();
    request.quiet = object.value(QStringLiteral("quiet")).toBool();
    request.namesOnly = object.value(QStringLiteral("namesOnly")).toBool();
    request.receivers = object.value(QStringLiteral("receivers")).toBool();
    // A send names its computer.
    if (request.command == Command::Send && request.target.isEmpty())
        return std::nullopt;
    return request;
}

} // namespace cli

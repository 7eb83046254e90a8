/*
 * Turns the text of a YAML configuration into a MonitorConfig or one line of error, and compares
 * two lists of targets for a reload. LoadMonitorConfig reads the bytes and hands them to
 * ParseMonitorConfig, which runs Read over the parsed tree. The helpers throw a Refusal at the
 * first value they do not accept, and ParseMonitorConfig catches it and writes the error line.
 * Read takes the file-wide defaults before the targets, because each target starts as a copy of
 * them. The caller's MonitorConfig is assigned only once the whole text is accepted, so a refused
 * file leaves it as it was.
 */
#include "monitor_config.h"

#include "core/parameters.h"
#include "support/exception.h"

#include "metrics/listen_address.h"

#include <QFile>
#include <QSet>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <initializer_list>
#include <string>

namespace tarvelo {

namespace {

// A refusal with the place in the file it is about.
struct Refusal {
    // Counted from 0, as yaml-cpp gives it; 1 is added wherever a line or column is shown.
    YAML::Mark mark;
    QString what;
};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Tabs and line breaks count as control characters here, being below 0x20.
bool HasControlCharacters(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// The keys of a mapping, each once and each among `known`.
void CheckKeys(const YAML::Node& map, std::initializer_list<const char*> known,
               const QString& where) {
    // A lookup by key gives one value even when the key stands twice in the mapping, so duplicates
    // have to be found while iterating.
    QSet<QString> seen;
    for (const auto& entry : map) {
        if (!entry.first.IsScalar())
            throw Refusal{entry.first.Mark(), QStringLiteral("a key must be a plain name")};
        const QString key = Text(entry.first.Scalar());
        if (seen.contains(key))
            throw Refusal{entry.first.Mark(), QStringLiteral("'%1' given twice%2").arg(key, where)};
        seen.insert(key);
        // With "dely" inside 'defaults' the refusal reads: unknown key 'dely' in 'defaults'
        // (known: delay, timeout). A misspelt key is thus reported instead of silently leaving the
        // default in force.
        if (std::none_of(known.begin(), known.end(),
                         [&](const char* name) { return key == QLatin1String(name); })) {
            QStringList names;
            for (const char* name : known)
                names << QString::fromLatin1(name);
            // The three texts go into one arg() call, which fills all places in a single pass, so
            // a '%2' inside the user's key is shown as written.
            throw Refusal{entry.first.Mark(),
                          QStringLiteral("unknown key '%1'%2 (known: %3)")
                              .arg(key, where, names.join(QStringLiteral(", ")))};
        }
    }
}

// A key with nothing after it has a null value, which is not a mapping either, so a bare
// "defaults:" is refused too.
YAML::Node Mapping(const YAML::Node& node, const QString& what) {
    if (!node.IsMap())
        throw Refusal{node.Mark(), what + QStringLiteral(" must be a mapping (key: value)")};
    return node;
}

// Lists, mappings and a missing value are refused. An empty quoted value is still a scalar and
// passes; PlainText is the stricter form that refuses it.
QString Scalar(const YAML::Node& node, const QString& key) {
    if (!node.IsScalar())
        throw Refusal{node.Mark(), QStringLiteral("'%1' must be a single value").arg(key)};
    return Text(node.Scalar());
}

// A text value that may not be empty or hold control characters.
QString PlainText(const YAML::Node& node, const QString& key) {
    const QString text = Scalar(node, key);
    if (text.isEmpty())
        throw Refusal{node.Mark(), QStringLiteral("'%1' may not be empty").arg(key)};
    // A double-quoted YAML value can carry escapes such as \n, so this has to look at the parsed
    // text.
    if (HasControlCharacters(text))
        throw Refusal{node.Mark(), QStringLiteral("'%1' may not hold control characters").arg(key)};
    return text;
}

// A yes or no: true or false.
bool Flag(const YAML::Node& node, const QString& key) {
    // Only the exact lower-case words count: "yes", "on" and "True" are refused. Quotes make no
    // difference, as the text alone is compared.
    const QString text = Scalar(node, key);
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    throw Refusal{node.Mark(), QStringLiteral("'%1' must be true or false").arg(key)};
}

// The delay and the time-out, through the window's conversions (a '.' before
// the fraction, whatever the locale).
void ApplyDelay(const YAML::Node& node, TargetConfig& target) {
    const QString text = Scalar(node, QStringLiteral("delay"));
    try {
        const DelaySetting setting = InterpretDelay(text);
        target.intervalMs = setting.intervalMs;
        // When the conversion put its default in place of the text, the text is rebuilt from the
        // number, so that the two agree: 5000 ms gives "5".
        target.delayText =
            setting.replacedByDefault ? QString::number(setting.intervalMs / 1000) : text;
    } catch (const EConvertError& e) {
        // The conversion knows nothing of the file; rethrowing as a Refusal adds the place of the
        // value.
        throw Refusal{node.Mark(), QStringLiteral("delay: ") + QString::fromStdString(e.what())};
    }
}

void ApplyTimeout(const YAML::Node& node, TargetConfig& target) {
    const QString text = Scalar(node, QStringLiteral("timeout"));
    try {
        const TimeoutSetting setting = InterpretTimeout(text, QLatin1Char('.'));
        switch (setting.kind) {
        case TimeoutSetting::Set:
            target.timeoutMs = setting.timeoutMs;
            target.timeoutText = text;
            break;
        case TimeoutSetting::Default:
            // Both fields are set outright because the target may already hold other values from
            // 'defaults'. If those gave 10 seconds, a target whose own text yields Default gets 3
            // seconds, not 10.
            target.timeoutMs = 3000;
            target.timeoutText = QStringLiteral("3");
            break;
        case TimeoutSetting::Unchanged:
            // A lone separator: the window waits for the digits after it.
            throw Refusal{node.Mark(),
                          QStringLiteral("timeout: '%1' is not a number of seconds").arg(text)};
        }
    } catch (const EConvertError& e) {
        throw Refusal{node.Mark(), QStringLiteral("timeout: ") + QString::fromStdString(e.what())};
    }
}

// Labels every series already has, from the monitor or from Prometheus.
bool IsReservedLabel(const QString& name) {
    // Compared with regard to case, so "Job" is not reserved.
    static const QStringList reserved{QStringLiteral("destination"), QStringLiteral("name"),
                                      QStringLiteral("status"),      QStringLiteral("le"),
                                      QStringLiteral("job"),         QStringLiteral("instance")};
    return reserved.contains(name);
}

// Label names are free, so CheckKeys cannot serve here and the duplicates are looked for
// separately. The list starts empty: 'defaults' accepts no labels, so the copied target brings
// none.
void ReadLabels(const YAML::Node& node, TargetConfig& target) {
    Mapping(node, QStringLiteral("'labels'"));
    QSet<QString> seen;
    for (const auto& entry : node) {
        // A key that is not a scalar becomes an empty name, which IsValidLabelName refuses, so
        // both cases share one message.
        const QString name = entry.first.IsScalar() ? Text(entry.first.Scalar()) : QString();
        if (!IsValidLabelName(name))
            throw Refusal{entry.first.Mark(),
                          QStringLiteral("'%1' is not a Prometheus label name "
                                         "([a-zA-Z_][a-zA-Z0-9_]*, not starting with __)")
                              .arg(name)};
        if (IsReservedLabel(name))
            throw Refusal{
                entry.first.Mark(),
                QStringLiteral("the label '%1' is set by the monitor or by Prometheus").arg(name)};
        if (seen.contains(name))
            throw Refusal{entry.first.Mark(), QStringLiteral("label '%1' given twice").arg(name)};
        seen.insert(name);
        // An empty quoted value is allowed for a label; a missing one is not.
        const QString value = Scalar(entry.second, name);
        if (HasControlCharacters(value))
            throw Refusal{
                entry.second.Mark(),
                QStringLiteral("the label '%1' may not hold control characters").arg(name)};
        target.labels.emplace_back(name, value);
    }
    // The order in the file must not matter when settings are compared: {site: home, env: lab} and
    // {env: lab, site: home} both end as env, site, and a reload sees no change. Names are unique
    // by now, so values never decide the order.
    std::sort(target.labels.begin(), target.labels.end());
}

// Fills `config` as it goes and may throw halfway, so it must be given an object that can be
// thrown away.
void Read(const YAML::Node& root, MonitorConfig& config) {
    // Text with nothing in it, or only comments, parses to a null node rather than to an error.
    if (!root.IsDefined() || root.IsNull())
        throw Refusal{root.Mark(), QStringLiteral("the file is empty")};
    Mapping(root, QStringLiteral("the file"));
    CheckKeys(root, {"defaults", "log_dir", "record", "metrics", "diagnose", "targets"}, {});

    // Starts with the values built into TargetConfig, which the file's own then replace. A target
    // that gives a delay but no time-out keeps the time-out collected here.
    TargetConfig defaults;
    // 'diagnose' stands at the top level, not inside 'defaults', but reaches the targets by the
    // same copy.
    if (root["diagnose"])
        defaults.diagnose = Flag(root["diagnose"], QStringLiteral("diagnose"));
    if (const YAML::Node node = root["defaults"]) {
        Mapping(node, QStringLiteral("'defaults'"));
        CheckKeys(node, {"delay", "timeout"}, QStringLiteral(" in 'defaults'"));
        if (node["delay"])
            ApplyDelay(node["delay"], defaults);
        if (node["timeout"])
            ApplyTimeout(node["timeout"], defaults);
    }
    if (root["log_dir"])
        config.logDir = PlainText(root["log_dir"], QStringLiteral("log_dir"));
    if (root["record"])
        config.recordPath = PlainText(root["record"], QStringLiteral("record"));
    if (const YAML::Node node = root["metrics"]) {
        config.metricsAddress = PlainText(node, QStringLiteral("metrics"));
        QHostAddress address;
        quint16 port = 0;
        QString why;
        // Parsed for its verdict alone: the configuration keeps the text, and a bad address is
        // refused here with its line.
        if (!ParseListenAddress(config.metricsAddress, address, port, why))
            throw Refusal{node.Mark(), QStringLiteral("metrics: ") + why};
    }

    const YAML::Node targets = root["targets"];
    // The order of the tests matters. A key that is absent gives an invalid node, and asking that
    // for its type or mark throws, so `!targets` comes first and the mark is then taken from the
    // root.
    if (!targets || targets.IsNull() || (targets.IsSequence() && targets.size() == 0))
        throw Refusal{targets ? targets.Mark() : root.Mark(),
                      QStringLiteral("no targets: give at least one destination")};
    if (!targets.IsSequence())
        throw Refusal{targets.Mark(),
                      QStringLiteral("'targets' must be a list ('- destination: ...')")};
    // Each maps a value already used to the place of its first use, so that the refusal of a
    // second one can name that line.
    QHash<QString, YAML::Mark> destinations;
    QHash<QString, YAML::Mark> logNames;
    QHash<QString, YAML::Mark> names;
    for (const YAML::Node& node : targets) {
        Mapping(node, QStringLiteral("a target"));
        CheckKeys(node, {"destination", "name", "delay", "timeout", "labels", "diagnose"},
                  QStringLiteral(" in a target"));
        // A fresh copy for each target, so settings of one never reach the next.
        TargetConfig target = defaults;
        const YAML::Node destination = node["destination"];
        if (!destination)
            throw Refusal{node.Mark(), QStringLiteral("a target needs a 'destination'")};
        target.destination = PlainText(destination, QStringLiteral("destination"));
        // Tabs and line breaks were already refused by PlainText; only the space is left to look
        // for.
        if (target.destination.contains(QLatin1Char(' ')))
            throw Refusal{destination.Mark(),
                          QStringLiteral("the destination must be a host name or an address")};
        // Names are compared as DNS does, without regard to case.
        const QString key = target.destination.toLower();
        if (destinations.contains(key)) {
            const YAML::Mark first = destinations.value(key);
            throw Refusal{destination.Mark(),
                          QStringLiteral("the destination %1 is already watched (line %2)")
                              .arg(target.destination)
                              .arg(first.line + 1)};
        }
        destinations.insert(key, destination.Mark());
        // Different destinations can give one file name: "fe80::1" and "fe80__1" both become
        // "fe80__1.log", and two tests would then write to the same log. Lower case makes this
        // hold on file systems that ignore case as well.
        const QString logName = LogFileNameFor(target.destination).toLower();
        if (logNames.contains(logName))
            throw Refusal{destination.Mark(),
                          QStringLiteral("the destination %1 would share its log %2 with the "
                                         "one on line %3")
                              .arg(target.destination, LogFileNameFor(target.destination))
                              .arg(logNames.value(logName).line + 1)};
        logNames.insert(logName, destination.Mark());
        // Optional, but unique when given. Unlike destinations, names are compared with regard to
        // case, so "Router" and "router" may both be used.
        if (const YAML::Node name = node["name"]) {
            target.name = PlainText(name, QStringLiteral("name"));
            if (names.contains(target.name))
                throw Refusal{name.Mark(),
                              QStringLiteral("the name '%1' is already given (line %2)")
                                  .arg(target.name)
                                  .arg(names.value(target.name).line + 1)};
            names.insert(target.name, name.Mark());
        }
        // From here on the target's own values replace the copied defaults, field by field.
        if (node["delay"])
            ApplyDelay(node["delay"], target);
        if (node["timeout"])
            ApplyTimeout(node["timeout"], target);
        if (node["labels"])
            ReadLabels(node["labels"], target);
        if (node["diagnose"])
            target.diagnose = Flag(node["diagnose"], QStringLiteral("diagnose"));
        config.targets.push_back(std::move(target));
    }
}

QString Place(const QString& fileName, const YAML::Mark& mark) {
    if (mark.is_null())
        return fileName;
    return QStringLiteral("%1:%2:%3").arg(fileName).arg(mark.line + 1).arg(mark.column + 1);
}

} // namespace

// The texts count as well as the numbers: a delay written differently is a change even if it means
// the same interval. The destination is compared with regard to case here, so PlanReload pairs
// "Router.lan" with "router.lan" but restarts the test.
bool TargetConfig::operator==(const TargetConfig& other) const {
    return destination == other.destination && name == other.name && delayText == other.delayText &&
           intervalMs == other.intervalMs && timeoutText == other.timeoutText &&
           timeoutMs == other.timeoutMs && labels == other.labels && diagnose == other.diagnose;
}

// The handlers go from the special to the general. YAML::Exception is itself a std::exception, so
// it must be caught first or its mark would be lost; its `msg` is used because what() already has
// the position in it.
bool ParseMonitorConfig(const QByteArray& text, const QString& fileName, MonitorConfig& config,
                        QString& error) {
    MonitorConfig read;
    try {
        Read(YAML::Load(text.toStdString()), read);
    } catch (const Refusal& refusal) {
        error = Place(fileName, refusal.mark) + QStringLiteral(": ") + refusal.what;
        return false;
    } catch (const YAML::Exception& e) {
        error = Place(fileName, e.mark) + QStringLiteral(": ") + Text(e.msg);
        return false;
    } catch (const std::exception& e) {
        error = fileName + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
        return false;
    }
    config = std::move(read);
    return true;
}

bool LoadMonitorConfig(const QString& path, MonitorConfig& config, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // A configuration is a few KiB; a file far beyond that is not one.
    constexpr qint64 Limit = 16 * 1024 * 1024;
    // One byte more than allowed is asked for, which tells a file of exactly 16777216 bytes,
    // accepted, from a longer one, while never holding more than that in memory.
    const QByteArray text = file.read(Limit + 1);
    if (text.size() > Limit) {
        error = path + QStringLiteral(": larger than 16 MiB; not a configuration file");
        return false;
    }
    // A read that fails midway still returns what it got. Without this test a cut-off text could
    // parse as a valid file with fewer targets, and a reload would stop the others.
    if (file.error() != QFileDevice::NoError) {
        error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return ParseMonitorConfig(text, path, config, error);
}

// Each list must name a destination once, as ParseMonitorConfig ensures. Example: before is a, b,
// c and now is c, a with a new delay, d. Then keep holds (2, 0), restart (0, 1), start 2 and stop
// 1.
ReloadPlan PlanReload(const std::vector<TargetConfig>& before,
                      const std::vector<TargetConfig>& now) {
    ReloadPlan plan;
    QHash<QString, size_t> running;
    for (size_t i = 0; i < before.size(); ++i)
        running.insert(before[i].destination.toLower(), i);
    QSet<size_t> matched;
    for (size_t j = 0; j < now.size(); ++j) {
        const auto found = running.constFind(now[j].destination.toLower());
        if (found == running.constEnd()) {
            plan.start.push_back(j);
            continue;
        }
        // Holds indexes into `before`; whatever is not in it at the end has gone from the file.
        matched.insert(*found);
        if (before[*found] == now[j])
            plan.keep.emplace_back(*found, j);
        else
            plan.restart.emplace_back(*found, j);
    }
    for (size_t i = 0; i < before.size(); ++i)
        if (!matched.contains(i))
            plan.stop.push_back(i);
    return plan;
}

// Examples: "fe80::1" gives "fe80__1.log", ".." gives "_..log" and an empty destination "_.log".
// Only ASCII letters and digits are kept. The mapping is not reversible, so callers that need
// distinct files must compare the results.
QString LogFileNameFor(const QString& destination) {
    QString name;
    name.reserve(destination.size() + 4);
    for (const QChar c : destination) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_';
        name += plain ? c : QLatin1Char('_');
    }
    if (name.isEmpty())
        name = QStringLiteral("_");
    else if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    return name + QStringLiteral(".log");
}

// "_x" and "a1" pass; "__x", "1a" and the empty name do not. Letters outside ASCII are refused.
bool IsValidLabelName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QStringLiteral("__")))
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const char16_t u = name.at(i).unicode();
        const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
        // A digit is accepted anywhere but in first place.
        if (!letter && !(i > 0 && u >= '0' && u <= '9'))
            return false;
    }
    return true;
}

} // namespace tarvelo

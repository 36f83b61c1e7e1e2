// Any payload cuts into pairs and measures to finite widths, whatever state it leaves; the
// state stays in its ranges, and a line made of such payloads is measured the same way.
#include "core/kotta/kotta_commands.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace lumora;

namespace {

// Calls abort() rather than assert(), so a broken rule still stops the fuzzer in builds that
// define NDEBUG.
void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkState(const KottaDrawState& state) {
    check(state.keySignature >= -7 && state.keySignature <= 7);
    check(state.staffLineCount >= 1 && state.staffLineCount <= 5);
    check(!kottaStateKey(state).isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString payload =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QList<KottaCommand> commands = parseKottaCommands(payload);
    check(commands.size() == payload.size() / 2);
    for (qsizetype i = 0; i < commands.size(); ++i)
        check(commands[i].text() == payload.mid(2 * i, 2));

    for (const double gap : {2.0, 5.3, 10.0}) {
        KottaDrawState state;
        for (const KottaCommand& command : commands) {
            const double width = measureKottaCommand(command, state, gap);
            check(std::isfinite(width) && width >= 0.0 && width < 100.0 * gap);
            checkState(state);
            if (const auto pos = notePos(command.letter, command.argument)) {
                check(pos->position >= 0.5 && pos->position <= 9.5);
                check(pos->lowerLine - pos->upperLine == (pos->lowerLine == pos->position ? 0 : 1));
            }
        }
        const double raw = kottaRawWidth(payload, gap);
        check(std::isfinite(raw) && raw >= 0.0);
    }

    const QString lead = leadingInlineKottaPrefix(payload);
    check(payload.trimmed().startsWith(lead));
    check(lead.size() % 2 == 0);

    // The payload split at '/' into the words of a line.
    RenderLine line;
    for (const QString& part : payload.split(QLatin1Char('/'))) {
        WordToken word;
        word.text = QStringLiteral("la");
        if (!part.isEmpty())
            word.kotta = part;
        line.words.push_back(word);
    }
    KottaDrawState state;
    advanceKottaStateForLine(line, state, 5.3);
    checkState(state);
    const int lines = staffLineCountForLine(line);
    check(lines >= 1 && lines <= 5);
    lineEndsWithDoubleBar(line);
    lineRequestsCarryPrefix(line);
    const QString prefix = kottaRowPrefixCommandsForState(state);
    check(prefix.size() <= 4 && prefix.size() % 2 == 0);
    // The next line starts from the clef and key alone.
    KottaDrawState start = kottaLineStartState(state, line);
    check(start.clef == state.clef && start.keySignature == state.keySignature);
    start.clef = QLatin1Char(' ');
    start.keySignature = 0;
    start.endsWithDoubleBar = false;
    check(start == KottaDrawState{});
    return 0;
}

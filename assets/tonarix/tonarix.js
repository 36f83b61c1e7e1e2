// Tonarix: engraves square-note chant on a four-line staff into SVG rows.
//
// Called as Tonarix.render(requestJson) -> resultJson. The request holds the chant source, the
// layout options (row width, staff space, lyric size, whether continuation rows repeat the clef)
// and the widths of texts measured so far. The engine never guesses a text's width: when it
// lacks one it answers with "missingWidths" and is called again with them. Everything is drawn
// in black, so the projection paints it in its own text colour.
//
// The source language is described for chant writers in docs/chant.md. In short: notation lines
// of space-separated tokens (a clef c1..c4 / f1..f4, one neume group per syllable written with
// the staff-position letters a..m, bars , ; : ::, a row break z), "w:" lyric lines whose
// syllables take the neume groups in order, and "%option:NAME=VALUE" header lines.
//
// Plain ES2016 for the program's embedded engine: one global, no modules, no timers.

var Tonarix = (function () {
    'use strict';

    // ---------------------------------------------------------------------------------------
    // Numbers and text

    function finiteOr(value, fallback) {
        return typeof value === 'number' && isFinite(value) ? value : fallback;
    }

    function clamp(value, low, high) {
        return Math.min(Math.max(value, low), high);
    }

    // Coordinates with two decimals keep the rows short and exact enough for any screen.
    function n(value) {
        return String(Math.round(value * 100) / 100);
    }

    function escapeXml(text) {
        return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
            .replace(/"/g, '&quot;');
    }

    var RESPONSE = '\u211F'; // ℟
    var VERSE = '\u2123';    // ℣
    var DAGGER = '\u2020';   // †
    var DOUBLE_DAGGER = '\u2021'; // ‡

    // ---------------------------------------------------------------------------------------
    // Text widths, measured by the caller with the projection's typeface

    function Measurer(widths) {
        this.widths = widths && typeof widths === 'object' ? widths : {};
        this.missing = [];
        this.asked = {};
    }

    // Texts are measured at one reference size and scaled: widths grow exactly with the size in
    // the projection's text layout, so a chant engraved again at a smaller size (to fit the
    // screen) needs no new measurements.
    var REFERENCE_SIZE = 100;

    Measurer.prototype.keyOf = function (text, bold, italic) {
        return JSON.stringify([text, REFERENCE_SIZE, bold ? 1 : 0, italic ? 1 : 0]);
    };

    // The width of `text` at `size`, or 0 after noting that it is missing.
    Measurer.prototype.width = function (text, size, bold, italic) {
        if (text === '')
            return 0;
        var key = this.keyOf(text, bold, italic);
        var known = this.widths[key];
        if (typeof known === 'number' && isFinite(known))
            return known * size / REFERENCE_SIZE;
        if (!this.asked[key]) {
            this.asked[key] = true;
            this.missing.push({ key: key, text: text, fontSize: REFERENCE_SIZE, bold: !!bold,
                italic: !!italic });
        }
        return 0;
    };

    // ---------------------------------------------------------------------------------------
    // The source: options, notation lines, lyric lines

    function readSource(source) {
        var lines = String(source).split(/\r?\n|\r/);
        var options = {};
        var notation = [];
        var lyrics = [];
        for (var i = 0; i < lines.length; ++i) {
            var line = lines[i].trim();
            if (line === '')
                continue;
            var option = /^%option:\s*([A-Za-z]+)\s*=\s*(.*)$/.exec(line);
            if (option) {
                options[option[1]] = option[2].trim();
                continue;
            }
            if (line.charAt(0) === '%')
                continue; // a comment
            if (line.substr(0, 2) === 'w:' || line.substr(0, 2) === 'W:') {
                lyrics.push(line.substr(2).trim());
                continue;
            }
            notation.push(line);
        }
        return { options: options, notation: notation.join(' '), lyrics: lyrics };
    }

    function readFlag(text, fallback) {
        if (typeof text !== 'string')
            return fallback;
        var t = text.toLowerCase();
        if (t === 'true' || t === 'yes' || t === 'on' || t === '1')
            return true;
        if (t === 'false' || t === 'no' || t === 'off' || t === '0')
            return false;
        return fallback;
    }

    // ---------------------------------------------------------------------------------------
    // Lyrics: syllables with their styled runs
    //
    // A syllable is { runs: [{ text, smallCaps, scale }], hyphenAfter, continuation, prefix,
    // suffix }. "-" and "=" end a syllable inside a word, a space, tab or "|" ends the word.
    // "\R" and "\V" give the response and verse signs, "+" and "++" the flex and mediant marks,
    // "~" a space inside a syllable, "\sc{...}" small capitals, "\small{...}" and "\large{...}"
    // a smaller or larger size; colours are read and left to the projection. A syllable "_"
    // takes a neume group without a new syllable: the one before it goes on.

    function parseLyricLine(text, out) {
        var styles = [];
        var syllable = null;
        var underscore = false;

        function style() {
            var smallCaps = false;
            var scale = 1;
            for (var i = 0; i < styles.length; ++i) {
                if (styles[i].smallCaps)
                    smallCaps = true;
                scale *= styles[i].scale || 1;
            }
            return { smallCaps: smallCaps, scale: scale };
        }

        function append(chars) {
            if (!syllable)
                syllable = { runs: [], hyphenAfter: false, continuation: false, prefix: '',
                    suffix: '' };
            var s = style();
            var last = syllable.runs.length ? syllable.runs[syllable.runs.length - 1] : null;
            if (last && last.smallCaps === s.smallCaps && last.scale === s.scale)
                last.text += chars;
            else
                syllable.runs.push({ text: chars, smallCaps: s.smallCaps, scale: s.scale });
        }

        function endSyllable(hyphen) {
            if (syllable && syllableText(syllable) !== '') {
                syllable.hyphenAfter = hyphen;
                out.push(syllable);
            } else if (underscore) {
                out.push({ runs: [], hyphenAfter: hyphen, continuation: true, prefix: '',
                    suffix: '' });
            } else if (!hyphen && out.length) {
                // A word that ends after a hyphen ("a- b") ends there.
                out[out.length - 1].hyphenAfter = false;
            }
            syllable = null;
            underscore = false;
        }

        var i = 0;
        var length = text.length;
        while (i < length) {
            var c = text.charAt(i);
            var next = i + 1 < length ? text.charAt(i + 1) : '';
            if (c === '\\') {
                if (i + 1 >= length)
                    break;
                var rest = text.substr(i + 1);
                if (next === 'R') {
                    append(RESPONSE);
                    i += 2;
                } else if (next === 'V') {
                    append(VERSE);
                    i += 2;
                } else if (next === 'b' || next === 'n' || next === '#' || next === "'") {
                    i += 2;
                } else if (/^(sc|small|large|red)\{/.test(rest)) {
                    var name = /^(sc|small|large|red)\{/.exec(rest)[1];
                    styles.push({ smallCaps: name === 'sc',
                        scale: name === 'small' ? 0.8 : name === 'large' ? 1.25 : 1 });
                    i = text.indexOf('{', i) + 1;
                } else if (rest.substr(0, 6) === 'color:') {
                    var brace = text.indexOf('{', i);
                    if (brace < 0) {
                        i = length;
                    } else {
                        styles.push({});
                        i = brace + 1;
                    }
                } else {
                    append(next);
                    i += 2;
                }
                continue;
            }
            if (c === '-' || c === '=') {
                endSyllable(true);
                ++i;
            } else if (c === '+') {
                if (next === '+') {
                    append(DOUBLE_DAGGER);
                    i += 2;
                } else {
                    append(DAGGER);
                    ++i;
                }
            } else if (c === '~') {
                if (next === '~') {
                    i += 2;
                } else {
                    append(' ');
                    ++i;
                }
            } else if (c === '{') {
                styles.push({});
                ++i;
            } else if (c === '}') {
                if (styles.length)
                    styles.pop();
                ++i;
            } else if (c === '_') {
                underscore = true;
                ++i;
            } else if (c === '<' || c === '>' || c === '[' || c === ']') {
                ++i;
            } else if (c === ' ' || c === '\t' || c === '|') {
                endSyllable(false);
                ++i;
            } else {
                append(c);
                ++i;
            }
        }
        endSyllable(false);
    }

    function syllableText(syllable) {
        var text = '';
        for (var i = 0; i < syllable.runs.length; ++i)
            text += syllable.runs[i].text;
        return text;
    }

    // Response and verse signs standing alone go before the next syllable; flex, mediant and
    // asterisk standing alone go after the one before. Neither takes a neume group.
    function attachMarks(syllables) {
        var out = [];
        var pendingPrefix = '';
        for (var i = 0; i < syllables.length; ++i) {
            var s = syllables[i];
            var text = syllableText(s).trim();
            if (!s.continuation && /^[\u211F\u2123][.\s]*$/.test(text)) {
                pendingPrefix += text + ' ';
                continue;
            }
            if (!s.continuation && /^[\u2020\u2021*\s]+$/.test(text) && out.length) {
                var previous = out[out.length - 1];
                previous.suffix += (previous.suffix ? ' ' : '') + text.replace(/\s+/g, ' ');
                // The word before a mark ends with it.
                previous.hyphenAfter = false;
                continue;
            }
            if (pendingPrefix && !s.continuation) {
                s.prefix = pendingPrefix.replace(/\s+$/, '');
                pendingPrefix = '';
            }
            out.push(s);
        }
        if (pendingPrefix)
            out.push({ runs: [{ text: pendingPrefix.trim(), smallCaps: false, scale: 1 }],
                hyphenAfter: false, continuation: false, prefix: '', suffix: '' });
        return out;
    }

    function readLyrics(lines) {
        var syllables = [];
        for (var i = 0; i < lines.length; ++i)
            parseLyricLine(lines[i], syllables);
        return attachMarks(syllables);
    }

    // ---------------------------------------------------------------------------------------
    // Notation: clefs, bars, breaks and neume groups
    //
    // Pitches are staff positions: d f h j are the lines from the bottom up, c e g i k the
    // spaces around them, b and l the ledger lines below and above, a and m beyond them. A
    // capital letter is a punctum inclinatum (rhombus). After a note: v virga, w quilisma,
    // o oriscus, ~ liquescent, . mora (.. two), _ horizontal episema, ' vertical episema.
    // A letter followed by x or y is a flat or a natural at that position. "/" separates the
    // neumes of one syllable ("//" wider).
    //
    // A token is read whole or not at all: one that is not a clef, a bar, "z" or a group
    // written wholly in the group's own characters (a mistyped clef "c9", a stray "h,") is left
    // out and takes no syllable, so one slip never shifts the words of the rest of the chant.

    var MAX_ITEMS = 3000;
    // Notes are bounded as the groups are: one syllable's group holds at most MAX_GROUP_NOTES (a
    // long jubilus has a few dozen), the whole chant at most MAX_NOTES.
    var MAX_GROUP_NOTES = 250;
    var MAX_NOTES = 12000;

    var BAR_TOKENS = { ',': 'quarter', ';': 'half', ':': 'full', '::': 'double' };

    function readNotation(text) {
        var tokens = text.split(/\s+/);
        var items = [];
        for (var i = 0; i < tokens.length; ++i) {
            var token = tokens[i];
            if (token === '')
                continue;
            var clef = /^([cf])([1-4])$/.exec(token);
            if (clef) {
                items.push({ type: 'clef', kind: clef[1], line: Number(clef[2]) });
            } else if (BAR_TOKENS.hasOwnProperty(token)) {
                items.push({ type: 'bar', kind: BAR_TOKENS[token] });
            } else if (token === 'z') {
                items.push({ type: 'break' });
            } else {
                var group = readGroup(token);
                if (!group)
                    continue; // not notation
                if (group.notes.length)
                    items.push({ type: 'group', elements: group.elements, notes: group.notes });
                else
                    items.push({ type: 'accidentals', elements: group.elements });
            }
        }
        return items;
    }

    // Marks that may follow a note: all of them after a small letter, the shape-free ones after
    // a capital (a rhombus has no virga, quilisma or oriscus form).
    var NOTE_MARKS = 'vwo~._\'';
    var RHOMBUS_MARKS = '~._\'';

    // The notes and signs of a group token, or null when the token is not a group: it holds a
    // character outside the group's alphabet, a mark with no note before it, a separator at
    // either end, or no note or sign at all.
    function readGroup(token) {
        var elements = [];
        var notes = [];
        var gap = 0;
        var i = 0;
        while (i < token.length) {
            var c = token.charAt(i);
            var lower = c >= 'a' && c <= 'm';
            var upper = c >= 'A' && c <= 'M';
            if (c === '/') {
                if (!elements.length)
                    return null;
                gap = Math.min(gap + 1, 2);
                ++i;
                continue;
            }
            if (!lower && !upper)
                return null;
            var pos = lower ? c.charCodeAt(0) - 97 : c.charCodeAt(0) - 65;
            var after = i + 1 < token.length ? token.charAt(i + 1) : '';
            if (lower && (after === 'x' || after === 'y')) {
                elements.push({ kind: 'accidental', sign: after === 'x' ? 'flat' : 'natural',
                    pos: pos, gap: gap });
                gap = 0;
                i += 2;
                continue;
            }
            var note = { kind: 'note', pos: pos, shape: upper ? 'inclinatum' : 'punctum',
                liquescent: false, mora: 0, episema: false, ictus: false, gap: gap };
            gap = 0;
            ++i;
            var marks = upper ? RHOMBUS_MARKS : NOTE_MARKS;
            while (i < token.length && marks.indexOf(token.charAt(i)) >= 0) {
                var m = token.charAt(i);
                if (m === 'v')
                    note.shape = 'virga';
                else if (m === 'w')
                    note.shape = 'quilisma';
                else if (m === 'o')
                    note.shape = 'oriscus';
                else if (m === '~')
                    note.liquescent = true;
                else if (m === '.')
                    note.mora = Math.min(note.mora + 1, 2);
                else if (m === '_')
                    note.episema = true;
                else
                    note.ictus = true;
                ++i;
            }
            elements.push(note);
            notes.push(note);
        }
        if (!elements.length || gap > 0)
            return null;
        return { elements: elements, notes: notes };
    }

    // ---------------------------------------------------------------------------------------
    // Geometry: everything in staff spaces (s) turned into pixels

    function Geometry(s, lyricSize) {
        this.s = s;
        this.lyricSize = lyricSize;
        this.noteWidth = 0.96 * s;
        this.noteHeight = 0.84 * s;
        this.dip = 0.035 * s; // the bow of a square note's top and bottom edges
        this.thin = Math.max(0.085 * s, 1); // stems and joins
        this.staffLine = Math.max(0.06 * s, 1);
        this.rhombusHalfWidth = 0.5 * s;
        this.rhombusHalfHeight = 0.46 * s;
        this.rhombusStep = 0.82 * s;
        this.barWidth = Math.max(0.11 * s, 1.2);
        this.top = 3.2 * s; // y of the staff's top line in a row
    }

    // The y of a staff position: d (3) is the bottom line, j (9) the top line.
    Geometry.prototype.y = function (pos) {
        return this.top + (9 - pos) * this.s / 2;
    };

    Geometry.prototype.bottom = function () {
        return this.y(3);
    };

    // --- Outlines (absolute coordinates) -----------------------------------------------------

    function rect(x0, y0, x1, y1) {
        return 'M' + n(x0) + ' ' + n(y0) + 'H' + n(x1) + 'V' + n(y1) + 'H' + n(x0) + 'Z';
    }

    // A square note: its top and bottom edges bow slightly downwards, as a broad pen leaves them.
    Geometry.prototype.square = function (x, yc, width, height) {
        var w = width || this.noteWidth;
        var h = height || this.noteHeight;
        var d = this.dip * (w / this.noteWidth);
        var top = yc - h / 2;
        var bottom = yc + h / 2;
        return 'M' + n(x) + ' ' + n(top) + 'Q' + n(x + w / 2) + ' ' + n(top + 2 * d) + ' ' +
            n(x + w) + ' ' + n(top) + 'V' + n(bottom) + 'Q' + n(x + w / 2) + ' ' +
            n(bottom + 2 * d) + ' ' + n(x) + ' ' + n(bottom) + 'Z';
    };

    Geometry.prototype.rhombus = function (xc, yc) {
        var w = this.rhombusHalfWidth;
        var h = this.rhombusHalfHeight;
        // Drawn with a broad pen: the left and right points sit a little low and high.
        return 'M' + n(xc - w) + ' ' + n(yc + 0.06 * this.s) + 'L' + n(xc - 0.08 * this.s) + ' ' +
            n(yc - h) + 'L' + n(xc + w) + ' ' + n(yc - 0.06 * this.s) + 'L' +
            n(xc + 0.08 * this.s) + ' ' + n(yc + h) + 'Z';
    };

    // A quilisma: a note with a jagged top and bottom.
    Geometry.prototype.quilisma = function (x, yc, height) {
        var w = this.noteWidth;
        var h = height || this.noteHeight;
        var teeth = 3;
        var rise = 0.32 * h;
        var d = 'M' + n(x) + ' ' + n(yc + h / 2 - rise);
        var step = w / teeth;
        var i;
        for (i = 0; i < teeth; ++i) {
            d += 'L' + n(x + step * (i + 0.5)) + ' ' + n(yc - h / 2) + 'L' + n(x + step * (i + 1)) +
                ' ' + n(yc - h / 2 + rise);
        }
        d += 'L' + n(x + w) + ' ' + n(yc + h / 2 - rise);
        for (i = teeth; i > 0; --i) {
            d += 'L' + n(x + step * (i - 0.5)) + ' ' + n(yc + h / 2) + 'L' + n(x + step * (i - 1)) +
                ' ' + n(yc + h / 2 - rise);
        }
        return d + 'Z';
    };

    // An oriscus: a note with a wavy top and bottom and pointed ends.
    Geometry.prototype.oriscus = function (x, yc) {
        var w = this.noteWidth;
        var h = this.noteHeight;
        return 'M' + n(x) + ' ' + n(yc - 0.05 * h) + 'C' + n(x + 0.3 * w) + ' ' + n(yc - 0.95 * h) +
            ' ' + n(x + 0.6 * w) + ' ' + n(yc - 0.05 * h) + ' ' + n(x + w) + ' ' + n(yc - 0.55 * h) +
            'L' + n(x + w) + ' ' + n(yc + 0.1 * h) + 'C' + n(x + 0.7 * w) + ' ' +
            n(yc + 0.95 * h) + ' ' + n(x + 0.4 * w) + ' ' + n(yc + 0.05 * h) + ' ' + n(x) + ' ' +
            n(yc + 0.55 * h) + 'Z';
    };

    Geometry.prototype.flat = function (x, yc) {
        var s = this.s;
        var stem = rect(x, yc - 1.45 * s, x + 0.1 * s, yc + 0.5 * s);
        var outer = 'M' + n(x + 0.05 * s) + ' ' + n(yc - 0.02 * s) + 'C' + n(x + 0.3 * s) + ' ' +
            n(yc - 0.42 * s) + ' ' + n(x + 0.72 * s) + ' ' + n(yc - 0.36 * s) + ' ' +
            n(x + 0.66 * s) + ' ' + n(yc + 0.02 * s) + 'C' + n(x + 0.6 * s) + ' ' +
            n(yc + 0.28 * s) + ' ' + n(x + 0.3 * s) + ' ' + n(yc + 0.44 * s) + ' ' +
            n(x + 0.05 * s) + ' ' + n(yc + 0.5 * s) + 'Z';
        var inner = 'M' + n(x + 0.1 * s) + ' ' + n(yc + 0.33 * s) + 'C' + n(x + 0.3 * s) + ' ' +
            n(yc + 0.24 * s) + ' ' + n(x + 0.5 * s) + ' ' + n(yc + 0.02 * s) + ' ' +
            n(x + 0.46 * s) + ' ' + n(yc - 0.12 * s) + 'C' + n(x + 0.42 * s) + ' ' +
            n(yc - 0.26 * s) + ' ' + n(x + 0.22 * s) + ' ' + n(yc - 0.12 * s) + ' ' +
            n(x + 0.1 * s) + ' ' + n(yc + 0.04 * s) + 'Z';
        return [{ d: stem }, { d: outer + inner, evenOdd: true }];
    };

    Geometry.prototype.natural = function (x, yc) {
        var s = this.s;
        var t = 0.1 * s;
        var w = 0.66 * s;
        var bar = 0.22 * s;
        var slope = 0.18 * s;
        function slant(y) {
            return 'M' + n(x) + ' ' + n(y + slope) + 'L' + n(x + w) + ' ' + n(y) + 'V' + n(y + bar) +
                'L' + n(x) + ' ' + n(y + slope + bar) + 'Z';
        }
        return [{ d: rect(x, yc - 1.05 * s, x + t, yc + 0.55 * s) },
            { d: rect(x + w - t, yc - 0.6 * s, x + w, yc + 1.05 * s) },
            { d: slant(yc - 0.55 * s) }, { d: slant(yc + 0.15 * s) }];
    };

    Geometry.prototype.accidentalWidth = function (sign) {
        return (sign === 'flat' ? 0.7 : 0.66) * this.s;
    };

    // --- Clefs -----------------------------------------------------------------------------

    Geometry.prototype.clefWidth = function (kind) {
        return (kind === 'f' ? 1.72 : 0.8) * this.s;
    };

    Geometry.prototype.clef = function (kind, line, x) {
        var s = this.s;
        var yl = this.y(1 + 2 * line);
        var out = [];
        var cx = x;
        if (kind === 'f') {
            // A small rhombus on the line with a thin tail hanging from its right point,
            // before the C-like part.
            var hw = 0.4 * s;
            var hh = 0.36 * s;
            out.push({ d: 'M' + n(x) + ' ' + n(yl + 0.05 * s) + 'L' + n(x + hw - 0.06 * s) + ' ' +
                n(yl - hh) + 'L' + n(x + 2 * hw) + ' ' + n(yl - 0.05 * s) + 'L' +
                n(x + hw + 0.06 * s) + ' ' + n(yl + hh) + 'Z' });
            out.push({ d: rect(x + 2 * hw - this.thin, yl - 0.05 * s, x + 2 * hw, yl + 1.6 * s) });
            cx = x + 2 * hw + 0.12 * s;
        }
        var gap = 0.3 * s;
        var blockHeight = 0.62 * s;
        var barWidth = 0.2 * s;
        var blockWidth = 0.6 * s;
        out.push({ d: rect(cx, yl - gap / 2 - blockHeight, cx + barWidth, yl + gap / 2 +
            blockHeight) });
        out.push({ d: this.square(cx + barWidth - 0.02 * s, yl - gap / 2 - blockHeight / 2,
            blockWidth, blockHeight) });
        out.push({ d: this.square(cx + barWidth - 0.02 * s, yl + gap / 2 + blockHeight / 2,
            blockWidth, blockHeight) });
        return out;
    };

    // --- Bars ------------------------------------------------------------------------------

    Geometry.prototype.barWidthOf = function (kind) {
        return kind === 'double' ? 0.55 * this.s + 2.8 * this.barWidth : this.barWidth;
    };

    Geometry.prototype.bar = function (kind, x) {
        var s = this.s;
        var top = this.y(9);
        var bottom = this.y(3);
        var w = this.barWidth;
        if (kind === 'quarter')
            return [{ d: rect(x, top - 0.5 * s, x + w, top + 0.5 * s) }];
        if (kind === 'half')
            return [{ d: rect(x, top, x + w, this.y(5)) }];
        if (kind === 'full')
            return [{ d: rect(x, top, x + w, bottom) }];
        // The final bar: a thin and a thicker full bar close together.
        var second = x + w + 0.55 * s;
        return [{ d: rect(x, top, x + w, bottom) }, { d: rect(second, top, second + 1.8 * w,
            bottom) }];
    };

    // --- The custos at a row's end -----------------------------------------------------------

    Geometry.prototype.custosWidth = function () {
        return 0.52 * this.s;
    };

    Geometry.prototype.custos = function (pos, x) {
        var s = this.s;
        var w = this.custosWidth();
        var h = 0.44 * s;
        var yc = this.y(pos);
        var out = [{ d: this.square(x, yc, w, h) }];
        // The tail points towards the middle of the staff.
        if (pos > 6)
            out.push({ d: rect(x + w - this.thin, yc, x + w, yc + 1.25 * s) });
        else
            out.push({ d: rect(x + w - this.thin, yc - 1.25 * s, x + w, yc) });
        return out.concat(this.ledgers(pos, x, w));
    };

    // Ledger lines for a note at `pos` spanning x..x+width.
    Geometry.prototype.ledgers = function (pos, x, width) {
        var out = [];
        var over = 0.3 * this.s;
        var t = this.staffLine;
        if (pos <= 1)
            out.push({ d: rect(x - over, this.y(1) - t / 2, x + width + over, this.y(1) + t / 2) });
        if (pos >= 11)
            out.push({ d: rect(x - over, this.y(11) - t / 2, x + width + over, this.y(11) + t / 2) });
        return out;
    };

    // ---------------------------------------------------------------------------------------
    // Neumes: the notes of a group cut into joined shapes, measured, then drawn

    function plain(note) {
        return note && (note.shape === 'punctum' || note.shape === 'quilisma') && !note.liquescent;
    }

    function joinable(note) {
        return note && note.shape !== 'inclinatum' && note.shape !== 'virga' &&
            note.shape !== 'oriscus' && note.gap === 0;
    }

    // The notes between separators, cut into components: pes, clivis, torculus, porrectus,
    // runs of rhombi, and single notes. Accidentals stand before the note they belong to.
    function components(elements) {
        var out = [];
        var i = 0;
        while (i < elements.length) {
            var e = elements[i];
            if (e.kind === 'accidental') {
                out.push({ type: 'accidental', sign: e.sign, pos: e.pos, gap: e.gap, notes: [] });
                ++i;
                continue;
            }
            var a = e;
            var b = elements[i + 1];
            var c = elements[i + 2];
            if (b && b.kind !== 'note')
                b = null;
            if (c && (!b || c.kind !== 'note'))
                c = null;
            if (a.shape === 'inclinatum') {
                var run = [a];
                var k = i + 1;
                while (k < elements.length && elements[k].kind === 'note' &&
                    elements[k].shape === 'inclinatum' && elements[k].gap === 0) {
                    run.push(elements[k]);
                    ++k;
                }
                out.push({ type: 'rhombi', notes: run, gap: a.gap });
                i = k;
                continue;
            }
            var first = a.shape === 'punctum' || a.shape === 'quilisma';
            if (first && !a.liquescent && joinable(b) && joinable(c) && plain(b) &&
                a.pos < b.pos && b.pos > c.pos) {
                out.push({ type: 'torculus', notes: [a, b, c], gap: a.gap });
                i += 3;
            } else if (first && !a.liquescent && joinable(b) && joinable(c) && plain(b) &&
                a.pos > b.pos && b.pos < c.pos) {
                out.push({ type: 'porrectus', notes: [a, b, c], gap: a.gap });
                i += 3;
            } else if (first && !a.liquescent && joinable(b) && joinable(c) && a.pos < b.pos &&
                b.pos < c.pos) {
                // Scandicus: a punctum, then a pes.
                out.push({ type: 'single', notes: [a], gap: a.gap, tight: true });
                i += 1;
            } else if (first && !a.liquescent && joinable(b) && a.pos < b.pos) {
                out.push({ type: 'pes', notes: [a, b], gap: a.gap });
                i += 2;
            } else if (a.shape === 'punctum' && !a.liquescent && joinable(b) &&
                b.shape === 'punctum' && a.pos > b.pos) {
                out.push({ type: 'clivis', notes: [a, b], gap: a.gap });
                i += 2;
            } else {
                out.push({ type: 'single', notes: [a], gap: a.gap });
                i += 1;
            }
        }
        return out;
    }

    // A porrectus is its falling stroke and, above the stroke's end, its last note: the stroke
    // runs for `porrectusFall` from the first pitch down to the second, then on under the last
    // note at the second pitch. A wider fall gets a longer stroke so that it never stands steep.
    Geometry.prototype.porrectusFall = function (high, low) {
        return clamp(1.5 * this.s + 0.25 * this.s * (high - low), 1.8 * this.s, 2.8 * this.s);
    };

    Geometry.prototype.porrectusLength = function (high, low) {
        return this.porrectusFall(high, low) + this.noteWidth;
    };

    // Width of a component's shape, its dots not included.
    Geometry.prototype.componentWidth = function (component) {
        var w = this.noteWidth;
        switch (component.type) {
        case 'accidental':
            return this.accidentalWidth(component.sign);
        case 'pes':
        case 'single':
            return component.notes[0].liquescent ? 0.7 * w : w;
        case 'clivis':
            return 2 * w - this.thin;
        case 'torculus':
            return 3 * w - 2 * this.thin;
        case 'porrectus':
            return this.porrectusLength(component.notes[0].pos, component.notes[1].pos);
        case 'rhombi':
            return 2 * this.rhombusHalfWidth + (component.notes.length - 1) * this.rhombusStep;
        }
        return w;
    };

    // The x of each note's centre in a component starting at 0.
    Geometry.prototype.noteCentres = function (component) {
        var w = this.noteWidth;
        var t = this.thin;
        var notes = component.notes;
        switch (component.type) {
        case 'clivis':
            return [w / 2, w - t + w / 2];
        case 'torculus':
            return [w / 2, w - t + w / 2, 2 * (w - t) + w / 2];
        case 'porrectus':
            var length = this.componentWidth(component);
            return [w / 2, length - w / 2, length - w / 2];
        case 'rhombi':
            var out = [];
            for (var i = 0; i < notes.length; ++i)
                out.push(this.rhombusHalfWidth + i * this.rhombusStep);
            return out;
        }
        return notes.map(function () { return w / 2; });
    };

    // A group laid out on its own, from x = 0: its components with their x, its width, and the
    // centre of its first note (where the syllable is centred).
    Geometry.prototype.layOutGroup = function (item, spacing) {
        var s = this.s;
        var list = components(item.elements);
        var x = 0;
        var placed = [];
        var firstNoteCentre = null;
        var previous = null;
        for (var i = 0; i < list.length; ++i) {
            var comp = list[i];
            if (previous) {
                var gap;
                if (comp.gap >= 2)
                    gap = 1.1 * s;
                else if (comp.gap === 1)
                    gap = 0.6 * s;
                else if (previous.type === 'accidental')
                    gap = 0.18 * s;
                else if (comp.type === 'accidental')
                    gap = 0.35 * s;
                else if (previous.tight)
                    gap = 0.08 * s;
                else if (comp.type === 'rhombi' && previous.type !== 'rhombi')
                    gap = 0.04 * s;
                else if (previous.notes.length && comp.notes.length &&
                    previous.notes[previous.notes.length - 1].pos === comp.notes[0].pos)
                    gap = 0.34 * s; // repeated notes: a strophicus or a bivirga
                else
                    gap = 0.22 * s;
                x += gap * spacing + previous.dotsWidth;
            }
            comp.x = x;
            comp.width = this.componentWidth(comp);
            comp.dotsWidth = 0;
            for (var k = 0; k < comp.notes.length; ++k) {
                if (comp.notes[k].mora)
                    comp.dotsWidth = Math.max(comp.dotsWidth, (0.22 + 0.42 * comp.notes[k].mora) * s);
            }
            if (firstNoteCentre === null && comp.notes.length)
                firstNoteCentre = x + this.noteCentres(comp)[0];
            placed.push(comp);
            x += comp.width;
            previous = comp;
        }
        var width = x + (previous ? previous.dotsWidth : 0);
        return { components: placed, width: width,
            firstNoteCentre: firstNoteCentre === null ? width / 2 : firstNoteCentre };
    };

    Geometry.prototype.drawNote = function (note, x, out) {
        var yc = this.y(note.pos);
        var w = this.noteWidth;
        if (note.shape === 'quilisma') {
            out.push({ d: this.quilisma(x, yc) });
        } else if (note.shape === 'oriscus') {
            out.push({ d: this.oriscus(x, yc) });
        } else if (note.liquescent) {
            // A smaller note with a short tail: the sound melting into the next one.
            var small = 0.7 * w;
            out.push({ d: this.square(x, yc, small, 0.62 * this.noteHeight) });
            if (!note.liquescentTop)
                out.push({ d: rect(x + small - this.thin, yc, x + small, yc + 0.75 * this.s) });
        } else {
            out.push({ d: this.square(x, yc) });
        }
        if (note.shape === 'virga') {
            out.push({ d: rect(x + w - this.thin, yc - 0.2 * this.s, x + w, yc + 1.75 * this.s) });
        }
    };

    // A vertical join from y0 to y1 at the right edge x.
    Geometry.prototype.join = function (x, y0, y1, out) {
        out.push({ d: rect(x - this.thin, Math.min(y0, y1), x, Math.max(y0, y1)) });
    };

    Geometry.prototype.drawComponent = function (comp, x0, out) {
        var w = this.noteWidth;
        var t = this.thin;
        var s = this.s;
        var notes = comp.notes;
        var self = this;
        var x = x0 + comp.x;
        var y = function (note) { return self.y(note.pos); };
        switch (comp.type) {
        case 'accidental':
            var shapes = comp.sign === 'flat' ? this.flat(x, this.y(comp.pos)) :
                this.natural(x, this.y(comp.pos));
            for (var a = 0; a < shapes.length; ++a)
                out.push(shapes[a]);
            return;
        case 'single':
            this.drawNote(notes[0], x, out);
            break;
        case 'pes':
            if (notes[1].pos - notes[0].pos === 1 && !notes[1].liquescent &&
                notes[1].shape === 'punctum') {
                // A second: the notes would merge into one block; they meet at a hairline.
                var middle = (y(notes[0]) + y(notes[1])) / 2;
                var hair = 0.07 * s;
                var lowBottom = y(notes[0]) + this.noteHeight / 2;
                var highTop = y(notes[1]) - this.noteHeight / 2;
                var lowHeight = lowBottom - middle - hair / 2;
                var lowCentre = (lowBottom + middle + hair / 2) / 2;
                out.push({ d: notes[0].shape === 'quilisma' ?
                    this.quilisma(x, lowCentre, lowHeight) :
                    this.square(x, lowCentre, w, lowHeight) });
                out.push({ d: this.square(x, (highTop + middle - hair / 2) / 2, w,
                    middle - hair / 2 - highTop) });
            } else {
                this.drawNote(notes[0], x, out);
                if (notes[1].liquescent) {
                    // The top note of a liquescent pes is small and stands at the join.
                    notes[1].liquescentTop = true;
                    this.drawNote(notes[1], x + 0.3 * w, out);
                } else {
                    this.drawNote(notes[1], x, out);
                }
            }
            this.join(x + w, y(notes[0]), y(notes[1]), out);
            break;
        case 'clivis':
            var bottom = Math.max(y(notes[1]) + this.noteHeight / 2, y(notes[0]) + 0.9 * s);
            out.push({ d: rect(x, y(notes[0]) - this.noteHeight / 2 + this.dip, x + t, bottom) });
            this.drawNote(notes[0], x, out);
            this.drawNote(notes[1], x + w - t, out);
            this.join(x + w, y(notes[0]), y(notes[1]), out);
            break;
        case 'torculus':
            this.drawNote(notes[0], x, out);
            this.drawNote(notes[1], x + w - t, out);
            this.drawNote(notes[2], x + 2 * (w - t), out);
            this.join(x + w, y(notes[0]), y(notes[1]), out);
            this.join(x + 2 * w - t, y(notes[1]), y(notes[2]), out);
            break;
        case 'porrectus':
            this.drawPorrectus(notes, x, comp.width, out);
            break;
        case 'rhombi':
            var centres = this.noteCentres(comp);
            for (var r = 0; r < notes.length; ++r)
                out.push({ d: this.rhombus(x + centres[r], y(notes[r])) });
            break;
        }
        this.drawMarks(comp, x, out);
    };

    // The porrectus: a thin stem on the left, a broad stroke falling from the first pitch to
    // the second as a pen draws it (level where it starts, level under the last note), and the
    // last note standing above the stroke's end, joined to it by a thin line on the right. The
    // stroke is level wherever the last note is above it, so the two are apart by a level slit
    // (or meet at a hairline for a second), never by a wedge.
    Geometry.prototype.drawPorrectus = function (notes, x, length, out) {
        var s = this.s;
        var w = this.noteWidth;
        var h = this.noteHeight;
        var d = this.dip;
        var y1 = this.y(notes[0].pos);
        var y2 = this.y(notes[1].pos);
        var y3 = this.y(notes[2].pos);
        var fallEnd = x + length - w;
        var right = x + length;
        var hair = 0.07 * s;
        // Under the last note the stroke is the second note's square, unless the last note is
        // only a step above: then both give way to a hairline between them.
        var endTop = Math.max(y2 - h / 2, (y2 + y3) / 2 + hair / 2);
        var endBottom = y2 + h / 2;
        var noteTop = y3 - h / 2;
        var noteBottom = Math.min(y3 + h / 2, (y2 + y3) / 2 - hair / 2);
        // A curve from (x0, y0) to (x1, y1): nearly straight, easing into both ends as a pen
        // starts and ends a stroke.
        function fallTo(x0, y0, x1, y1) {
            var ease = 0.12 * (y1 - y0);
            return 'C' + n(x0 + (x1 - x0) / 3) + ' ' + n(y0 + ease) + ' ' +
                n(x0 + 2 * (x1 - x0) / 3) + ' ' + n(y1 - ease) + ' ' + n(x1) + ' ' + n(y1);
        }
        out.push({ d: rect(x, y1 - h / 2 + d, x + this.thin, y1 + h / 2 + 0.75 * s) });
        // The stroke: its upper edge down to the end, level (and bowed as the notes are) under
        // the last note, then back along its lower edge.
        out.push({ d: 'M' + n(x) + ' ' + n(y1 - h / 2) + fallTo(x, y1 - h / 2, fallEnd, endTop) +
            'Q' + n(fallEnd + w / 2) + ' ' + n(endTop + 2 * d) + ' ' + n(right) + ' ' +
            n(endTop) + 'V' + n(endBottom) + 'Q' + n(fallEnd + w / 2) + ' ' +
            n(endBottom + 2 * d) + ' ' + n(fallEnd) + ' ' + n(endBottom) +
            fallTo(fallEnd, endBottom, x, y1 + h / 2) + 'Z' });
        var last = notes[2];
        if (last.shape === 'punctum' && !last.liquescent)
            out.push({ d: this.square(fallEnd, (noteTop + noteBottom) / 2, w, noteBottom - noteTop) });
        else // a quilisma or a smaller, liquescent note, its right edge on the join
            this.drawNote(last, right - (last.liquescent ? 0.7 * w : w), out);
        this.join(right, y3, (endTop + endBottom) / 2, out);
    };

    // Ledger lines, dots, episemas of a drawn component.
    Geometry.prototype.drawMarks = function (comp, x, out) {
        var s = this.s;
        var w = comp.type === 'rhombi' ? 2 * this.rhombusHalfWidth : this.noteWidth;
        var centres = this.noteCentres(comp);
        var notes = comp.notes;
        var i;
        for (i = 0; i < notes.length; ++i) {
            var left = x + centres[i] - w / 2;
            var pos = notes[i].pos;
            var ledgers = this.ledgers(pos, left, w);
            for (var l = 0; l < ledgers.length; ++l)
                out.push(ledgers[l]);
        }
        // Mora dots after the component, in the space above a note that sits on a line.
        for (i = 0; i < notes.length; ++i) {
            for (var m = 0; m < notes[i].mora; ++m) {
                var onLine = notes[i].pos % 2 === 1;
                var dy = this.y(notes[i].pos + (onLine ? 1 : 0));
                out.push({ circle: true, cx: x + comp.width + (0.36 + 0.42 * m) * s, cy: dy,
                    r: 0.15 * s });
            }
        }
        // Horizontal episemas: one stroke over consecutive marked notes, just above them.
        i = 0;
        while (i < notes.length) {
            if (!notes[i].episema) {
                ++i;
                continue;
            }
            var j = i;
            var highest = this.y(notes[i].pos);
            while (j + 1 < notes.length && notes[j + 1].episema) {
                ++j;
                highest = Math.min(highest, this.y(notes[j].pos));
            }
            var y = highest - this.noteHeight / 2 - 0.3 * s;
            out.push({ d: rect(x + centres[i] - w / 2, y - 0.05 * s, x + centres[j] + w / 2,
                y + 0.05 * s) });
            i = j + 1;
        }
        // Vertical episemas: under the note, or above the top note of a pes.
        for (i = 0; i < notes.length; ++i) {
            if (!notes[i].ictus)
                continue;
            var cx = x + centres[i];
            var ny = this.y(notes[i].pos);
            var above = comp.type === 'pes' && i === 1;
            var t = 0.08 * s;
            if (above)
                out.push({ d: rect(cx - t / 2, ny - this.noteHeight / 2 - 0.65 * s, cx + t / 2,
                    ny - this.noteHeight / 2 - 0.2 * s) });
            else
                out.push({ d: rect(cx - t / 2, ny + this.noteHeight / 2 + 0.2 * s, cx + t / 2,
                    ny + this.noteHeight / 2 + 0.65 * s) });
        }
    };

    // ---------------------------------------------------------------------------------------
    // Lyrics measured: each syllable as pieces of one size (small capitals are set as smaller
    // capitals, since the typeface has none of its own)

    function Lyric(geometry, measurer) {
        this.size = geometry.lyricSize;
        this.measurer = measurer;
    }

    Lyric.prototype.pieces = function (syllable) {
        var out = [];
        for (var i = 0; i < syllable.runs.length; ++i) {
            var run = syllable.runs[i];
            var size = this.size * run.scale;
            if (!run.smallCaps) {
                out.push({ text: run.text, scale: run.scale });
                continue;
            }
            // Capitals stay, small letters become capitals at 78 %.
            var part = '';
            var partLower = null;
            for (var c = 0; c <= run.text.length; ++c) {
                var ch = c < run.text.length ? run.text.charAt(c) : null;
                var isLower = ch !== null && ch !== ch.toUpperCase();
                if (ch === null || (partLower !== null && isLower !== partLower)) {
                    if (part !== '')
                        out.push({ text: partLower ? part.toUpperCase() : part,
                            scale: partLower ? run.scale * 0.78 : run.scale });
                    part = '';
                }
                if (ch !== null) {
                    part += ch;
                    partLower = isLower;
                }
            }
        }
        for (var k = 0; k < out.length; ++k)
            out[k].width = this.measurer.width(out[k].text, this.size * out[k].scale, false, false);
        return out;
    };

    Lyric.prototype.width = function (text) {
        return this.measurer.width(text, this.size, false, false);
    };

    // The text element of a syllable's pieces, anchored at x on the baseline.
    Lyric.prototype.svg = function (pieces, x, baseline, anchor) {
        var attributes = 'x="' + n(x) + '" y="' + n(baseline) + '" font-size="' + n(this.size) + '"' +
            (anchor === 'middle' ? ' text-anchor="middle"' : '');
        if (pieces.length === 1 && pieces[0].scale === 1)
            return '<text ' + attributes + '>' + escapeXml(pieces[0].text) + '</text>';
        var body = '';
        for (var i = 0; i < pieces.length; ++i) {
            if (pieces[i].scale === 1)
                body += '<tspan>' + escapeXml(pieces[i].text) + '</tspan>';
            else
                body += '<tspan style="font-size:' + n(pieces[i].scale) + 'em">' +
                    escapeXml(pieces[i].text) + '</tspan>';
        }
        return '<text ' + attributes + '>' + body + '</text>';
    };

    // ---------------------------------------------------------------------------------------
    // Layout: items placed one after another, cut into rows, justified

    var MAX_SIZE = 1e8;

    function Engraver(request) {
        var options = request.options && typeof request.options === 'object' ? request.options : {};
        var dpi = clamp(finiteOr(options.dpi, 96), 24, 1200);
        // Any size asked for is honoured, however large: the caller shrinks a chant that comes
        // out too tall until it fits, and that needs heights that follow the size. The bound
        // only keeps the arithmetic finite.
        var lyricSize = clamp(finiteOr(options.lyricSize, 18) * dpi / 72, 4, MAX_SIZE);
        var asked = clamp(finiteOr(options.staffSpaceMm, 1.5) * dpi / 25.4, 1, MAX_SIZE);
        // Notes and words keep the proportion of a printed chant book, where a square note is
        // about as tall as a small letter: the staff space is at least 0.62 of the lyric size;
        // a larger space asked for is honoured.
        var s = Math.max(asked, 0.62 * lyricSize);
        this.geometry = new Geometry(s, lyricSize);
        this.width = clamp(finiteOr(options.width, 800), 40, 100000);
        this.spacing = clamp(finiteOr(options.noteSpacing, 1), 0.25, 4);
        this.measurer = new Measurer(request.widths);
        this.lyric = new Lyric(this.geometry, this.measurer);
        this.requestOptions = options;
    }

    Engraver.prototype.engrave = function (source) {
        var g = this.geometry;
        var s = g.s;
        var read = readSource(source);
        var hideRepeatClef = typeof this.requestOptions.hideRepeatClef === 'boolean' ?
            this.requestOptions.hideRepeatClef : readFlag(read.options.hideRepeatClef, false);
        var items = readNotation(read.notation);
        var syllables = readLyrics(read.lyrics);
        // Far more than any screen holds at a legible size: such a source is refused at once
        // rather than engraved for seconds (the projection keeps showing its words).
        if (items.length > MAX_ITEMS || syllables.length > MAX_ITEMS)
            throw new Error('the chant is too long to engrave: ' + Math.max(items.length,
                syllables.length) + ' neume groups and signs, at most ' + MAX_ITEMS);
        var notes = 0;
        for (var n = 0; n < items.length; ++n) {
            var count = items[n].notes ? items[n].notes.length : 0;
            if (count > MAX_GROUP_NOTES)
                throw new Error('a neume group is too long to engrave: ' + count +
                    ' notes, at most ' + MAX_GROUP_NOTES);
            notes += count;
        }
        if (notes > MAX_NOTES)
            throw new Error('the chant is too long to engrave: ' + notes + ' notes, at most ' +
                MAX_NOTES);

        // Each neume group takes the next syllable; syllables left over are set without notes.
        var next = 0;
        var i;
        for (i = 0; i < items.length; ++i) {
            if (items[i].type !== 'group')
                continue;
            if (next < syllables.length)
                items[i].syllable = syllables[next++];
        }
        var lastGroup = -1;
        for (i = 0; i < items.length; ++i) {
            if (items[i].type === 'group')
                lastGroup = i;
        }
        var extra = [];
        while (next < syllables.length)
            extra.push({ type: 'group', elements: [], notes: [], syllable: syllables[next++] });
        items.splice.apply(items, [lastGroup + 1, 0].concat(extra));

        // A flat written right after a clef belongs to the clef, on every row.
        var clef = { kind: 'c', line: 4, flat: null, explicit: false };
        var body = [];
        for (i = 0; i < items.length; ++i) {
            var item = items[i];
            if (item.type === 'clef') {
                var withFlat = null;
                if (i + 1 < items.length && items[i + 1].type === 'accidentals') {
                    withFlat = items[i + 1].elements[0];
                    ++i;
                }
                var c = { kind: item.kind, line: item.line, flat: withFlat, explicit: true };
                if (!body.length && !clef.explicit)
                    clef = c;
                else
                    body.push({ type: 'clef', clef: c });
                continue;
            }
            if (item.type === 'accidentals') {
                // Signs before a group are drawn with it.
                if (i + 1 < items.length && items[i + 1].type === 'group') {
                    items[i + 1].elements = item.elements.concat(items[i + 1].elements);
                    continue;
                }
                body.push({ type: 'group', elements: item.elements, notes: [] });
                continue;
            }
            body.push(item);
        }

        if (!body.length && !clef.explicit)
            return { rows: [] };
        this.measureItems(body, clef);
        if (this.measurer.missing.length)
            return { missing: this.measurer.missing };
        var rows = this.breakRows(body, clef, hideRepeatClef);
        var svgs = [];
        for (i = 0; i < rows.length; ++i)
            svgs.push(this.drawRow(rows[i], i === rows.length - 1));
        return { rows: svgs };
    };

    Engraver.prototype.measureItems = function (body, clef) {
        var g = this.geometry;
        var lyric = this.lyric;
        this.hyphenWidth = lyric.width('-');
        this.spaceWidth = 0.3 * g.lyricSize;
        for (var i = 0; i < body.length; ++i) {
            var item = body[i];
            if (item.type === 'group') {
                var laid = g.layOutGroup(item, this.spacing);
                item.layout = laid;
                item.notesWidth = laid.width;
                item.centre = laid.firstNoteCentre;
                var syllable = item.syllable;
                if (syllable && !syllable.continuation) {
                    item.pieces = lyric.pieces(syllable);
                    item.textWidth = 0;
                    for (var p = 0; p < item.pieces.length; ++p)
                        item.textWidth += item.pieces[p].width;
                    item.prefixWidth = syllable.prefix ? lyric.width(syllable.prefix) +
                        this.spaceWidth * 0.7 : 0;
                    item.suffixWidth = syllable.suffix ? this.spaceWidth * 0.7 +
                        lyric.width(syllable.suffix) : 0;
                } else {
                    item.textWidth = 0;
                    item.prefixWidth = 0;
                    item.suffixWidth = 0;
                }
            } else if (item.type === 'bar') {
                item.notesWidth = g.barWidthOf(item.kind);
            } else if (item.type === 'clef') {
                item.notesWidth = this.clefWidth(item.clef);
            }
        }
    };

    Engraver.prototype.clefWidth = function (clef) {
        var g = this.geometry;
        var width = g.clefWidth(clef.kind);
        if (clef.flat)
            width += 0.3 * g.s + g.accidentalWidth(clef.flat.sign);
        return width;
    };

    // Places items one after another from `x` on: their x, where their notes end and where
    // their text ends. Items are placed so that notes keep their distance and each syllable
    // stays clear of the one before (syllables of one word may touch; a hyphen is given room
    // when they part). `stretch` widens the space between neume groups.
    function Placer(engraver, x, stretch) {
        this.engraver = engraver;
        this.s = engraver.geometry.s;
        this.spacing = engraver.spacing * (stretch || 1);
        this.noteFront = x;
        // Text may reach under the clef, never past the row's edge.
        this.textFront = 0.4 * this.s;
        this.lastText = null;
        this.count = 0;
        this.right = x;
    }

    Placer.prototype.save = function () {
        return [this.noteFront, this.textFront, this.lastText, this.count, this.right];
    };

    Placer.prototype.restore = function (saved) {
        this.noteFront = saved[0];
        this.textFront = saved[1];
        this.lastText = saved[2];
        this.count = saved[3];
        this.right = saved[4];
    };

    Placer.prototype.add = function (item) {
        var e = this.engraver;
        var s = this.s;
        var lyricSize = e.geometry.lyricSize;
        var at;
        if (item.type === 'bar') {
            at = this.noteFront + 1.0 * s * this.spacing;
            if (this.lastText)
                at = Math.max(at, this.textFront - 0.6 * s);
            item.x = at;
            item.textLeft = item.textRight = null;
            // After a bar the next syllable starts clear of it.
            this.noteFront = at + item.notesWidth + 0.2 * s;
        } else if (item.type === 'clef') {
            at = this.noteFront + 0.9 * s;
            item.x = at;
            item.textLeft = item.textRight = null;
            this.noteFront = at + item.notesWidth + 0.3 * s;
        } else {
            at = this.noteFront + (this.count === 0 ? 0 :
                (item.notes.length ? 1.05 : 0.5) * s * this.spacing);
            var last = this.lastText;
            if (item.textWidth > 0) {
                var sameWord = last && last.syllable.hyphenAfter;
                var textGap = last ? (sameWord ? 0 : e.spaceWidth) : 0;
                var needed = this.textFront + textGap -
                    (item.centre - item.textWidth / 2 - item.prefixWidth);
                at = Math.max(at, needed);
                if (sameWord) {
                    // Parted syllables of one word get a hyphen between them, with room.
                    var gapNow = at + item.centre - item.textWidth / 2 - this.textFront;
                    var room = e.hyphenWidth + 0.3 * lyricSize;
                    if (gapNow > 0.05 * lyricSize && gapNow < room)
                        at += room - gapNow;
                }
            }
            item.x = at;
            this.noteFront = at + item.notesWidth;
            if (item.textWidth > 0) {
                item.textLeft = at + item.centre - item.textWidth / 2;
                item.textRight = item.textLeft + item.textWidth;
                this.textFront = item.textRight + item.suffixWidth;
                this.lastText = item;
            } else {
                item.textLeft = item.textRight = null;
            }
        }
        this.count += 1;
        this.right = Math.max(this.right, extent(item));
    };

    // Places items[from..to) (all of them by default); the placer tells how far they reach.
    Engraver.prototype.place = function (items, x, stretch, from, to) {
        var placer = new Placer(this, x, stretch);
        var end = to === undefined ? items.length : to;
        for (var i = from || 0; i < end; ++i)
            placer.add(items[i]);
        return placer;
    };

    // The right end of what an item draws.
    function extent(item) {
        var right = item.x + item.notesWidth;
        if (item.textRight !== null && item.textRight !== undefined)
            right = Math.max(right, item.textRight + (item.suffixWidth || 0));
        return right;
    }

    // The right end of what placed items draw.
    function rowRight(items) {
        var right = 0;
        for (var i = 0; i < items.length; ++i)
            right = Math.max(right, extent(items[i]));
        return right;
    }

    Engraver.prototype.rowStart = function (clef, showClef) {
        var s = this.geometry.s;
        var margin = 0.4 * s;
        if (!showClef || !clef.explicit)
            return margin + 0.6 * s;
        return margin + this.clefWidth(clef) + 1.0 * s;
    };

    Engraver.prototype.breakRows = function (body, clef, hideRepeatClef) {
        var g = this.geometry;
        var s = g.s;
        var rows = [];
        var margin = 0.4 * s;
        var custosRoom = 0.55 * s + g.custosWidth() + 0.3 * s;
        var limit = this.width - margin;
        var start = 0;
        var current = clef;
        while (start < body.length || rows.length === 0) {
            var showClef = rows.length === 0 || !hideRepeatClef;
            var x0 = this.rowStart(current, showClef);
            var end = start;
            var forced = false;
            // Take items while they fit (leaving room for the custos).
            var placer = new Placer(this, x0, 1);
            while (end < body.length) {
                if (body[end].type === 'break') {
                    forced = true;
                    break;
                }
                var saved = placer.save();
                placer.add(body[end]);
                var room = end === body.length - 1 ? limit : limit - custosRoom;
                if (placer.right > room && end > start) {
                    // A bar that still fits the row stays with what it ends.
                    if (body[end].type === 'bar' && placer.right <= limit)
                        ++end;
                    else
                        placer.restore(saved);
                    break;
                }
                ++end;
            }
            // Do not leave a clef or a lone sign at a row's end; prefer ending a row with a word.
            if (end < body.length && !forced) {
                var back = end;
                while (back > start + 1 && body[back - 1].type === 'clef')
                    --back;
                var wordEnd = back;
                var tries = 0;
                while (wordEnd > start + 1 && tries < 3 && this.splitsWord(body, wordEnd)) {
                    --wordEnd;
                    ++tries;
                }
                if (wordEnd > start + 1 && !this.splitsWord(body, wordEnd) &&
                    this.place(body, x0, 1, start, wordEnd).right > 0.8 * (limit - custosRoom))
                    back = wordEnd;
                if (back > start)
                    end = back;
            }
            if (end === start && start < body.length && body[start].type !== 'break')
                end = start + 1; // an item wider than the row still gets one of its own
            var rowItems = body.slice(start, end);
            this.place(rowItems, x0);
            var isLast = end >= body.length || (end < body.length && body[end].type === 'break' &&
                end + 1 >= body.length);
            rows.push({ items: rowItems, clef: current, showClef: showClef, x0: x0,
                last: isLast, forced: forced });
            for (var k = start; k < end; ++k) {
                if (body[k].type === 'clef')
                    current = body[k].clef;
            }
            start = end;
            if (forced)
                ++start; // the break itself
            if (start >= body.length)
                break;
        }
        // The custos: the first note of the next row.
        for (var r = 0; r + 1 < rows.length; ++r)
            rows[r].custos = firstNote(rows[r + 1].items);
        // Justify the rows that a lack of room ended: the space between neume groups grows
        // until the row is full, and the syllables follow their notes (parting syllables of a
        // word get room for a hyphen).
        for (r = 0; r < rows.length; ++r) {
            var row = rows[r];
            if (r === rows.length - 1 || row.forced || row.items.length < 2)
                continue;
            this.justify(row, limit - custosRoom);
        }
        return rows;
    };

    Engraver.prototype.justify = function (row, target) {
        var self = this;
        function right(stretch) {
            return self.place(row.items, row.x0, stretch).right;
        }
        var low = 1;
        var high = 8;
        if (right(low) >= target)
            return;
        if (right(high) <= target) {
            low = high;
        } else {
            for (var i = 0; i < 24; ++i) {
                var middle = (low + high) / 2;
                if (right(middle) <= target)
                    low = middle;
                else
                    high = middle;
            }
        }
        this.place(row.items, row.x0, low);
    };

    // Whether a row ending before body[index] would cut a word.
    Engraver.prototype.splitsWord = function (body, index) {
        for (var i = index - 1; i >= 0; --i) {
            var item = body[i];
            if (item.type === 'bar' || item.type === 'break')
                return false;
            if (item.type === 'group' && item.syllable && !item.syllable.continuation)
                return item.syllable.hyphenAfter;
        }
        return false;
    };

    function firstNote(items) {
        for (var i = 0; i < items.length; ++i) {
            if (items[i].type === 'group' && items[i].notes.length)
                return items[i].notes[0].pos;
        }
        return null;
    }

    // ---------------------------------------------------------------------------------------
    // Drawing one row

    Engraver.prototype.drawRow = function (row, lastRow) {
        var g = this.geometry;
        var s = g.s;
        var shapes = [];
        var texts = [];
        var margin = 0.4 * s;
        var i;

        if (row.showClef && row.clef.explicit)
            this.drawClef(row.clef, margin + 0.2 * s, shapes);

        var right = 0;
        for (i = 0; i < row.items.length; ++i) {
            var item = row.items[i];
            if (item.type === 'bar') {
                Array.prototype.push.apply(shapes, g.bar(item.kind, item.x));
            } else if (item.type === 'clef') {
                this.drawClef(item.clef, item.x, shapes);
            } else {
                for (var c = 0; c < item.layout.components.length; ++c)
                    g.drawComponent(item.layout.components[c], item.x, shapes);
            }
            right = Math.max(right, item.x + item.notesWidth);
        }

        // The staff runs the row's width; on the last row it ends with the chant.
        // A full row's staff runs its width and ends with the custos; a row cut short by a
        // break ends its staff after the custos; the last row ends with the chant.
        var staffEnd;
        var textEnd = rowRight(row.items);
        var hasCustos = !lastRow && row.custos !== null && row.custos !== undefined;
        if (!lastRow && !row.forced) {
            staffEnd = this.width - margin;
        } else {
            var lastItem = row.items.length ? row.items[row.items.length - 1] : null;
            staffEnd = lastItem && lastItem.type === 'bar' && lastItem.kind === 'double' ?
                right : Math.max(right + 0.8 * s, textEnd);
            if (hasCustos)
                staffEnd = Math.max(right + 0.55 * s, textEnd) + g.custosWidth() + 0.3 * s;
            staffEnd = Math.max(staffEnd, margin + 2 * s);
        }
        if (hasCustos) {
            Array.prototype.push.apply(shapes, g.custos(row.custos, staffEnd - 0.3 * s -
                g.custosWidth()));
        }
        var staff = [];
        for (var line = 0; line < 4; ++line) {
            var ly = g.y(3 + 2 * line);
            staff.push({ d: rect(margin, ly - g.staffLine / 2, staffEnd, ly + g.staffLine / 2) });
        }

        // Lyrics: close under the staff, on one line for the whole row, as a chant book sets
        // them; the row's next neighbour stands a row gap below their ink. The line clears a
        // note on the bottom staff line; ink that reaches lower where words stand (a note below
        // the staff, a stem, a low clef or sign) moves the row's words down to clear it.
        var capital = 0.76 * g.lyricSize;
        var capTop = g.bottom() + 0.66 * s;
        var spans = this.textSpans(row);
        for (i = 0; i < shapes.length; ++i) {
            var box = shapeBox(shapes[i]);
            if (box && overlapsAny(box, spans))
                capTop = Math.max(capTop, box.bottom + 0.2 * s);
        }
        var baseline = capTop + capital;
        var previous = null;
        for (i = 0; i < row.items.length; ++i) {
            var it = row.items[i];
            if (it.type !== 'group' || !(it.textWidth > 0))
                continue;
            var centreX = it.textLeft + it.textWidth / 2;
            texts.push(this.lyric.svg(it.pieces, centreX, baseline, 'middle'));
            if (it.syllable.prefix)
                texts.push(this.lyric.svg([{ text: it.syllable.prefix, scale: 1 }],
                    it.textLeft - it.prefixWidth, baseline, 'start'));
            if (it.syllable.suffix)
                texts.push(this.lyric.svg([{ text: it.syllable.suffix, scale: 1 }],
                    it.textRight + this.spaceWidth * 0.7, baseline, 'start'));
            if (previous && previous.syllable.hyphenAfter) {
                var gap = it.textLeft - it.prefixWidth - (previous.textRight + previous.suffixWidth);
                if (gap > 0.05 * g.lyricSize)
                    texts.push(this.lyric.svg([{ text: '-', scale: 1 }], previous.textRight +
                        gap / 2, baseline, 'middle'));
            }
            previous = it;
        }
        // A word that goes on in the next row ends this one with a hyphen.
        if (!lastRow && previous && previous.syllable.hyphenAfter && !previous.syllable.suffix)
            texts.push(this.lyric.svg([{ text: '-', scale: 1 }], previous.textRight +
                0.08 * g.lyricSize, baseline, 'start'));

        // A full row is as wide as asked; the last row (and one cut short by a break) only as
        // wide as what it holds, so that centring places it by its staff.
        var height = baseline + 0.3 * g.lyricSize;
        var width = lastRow || row.forced ?
            Math.min(this.width, Math.max(staffEnd, textEnd) + margin) : this.width;
        var svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ' + n(width) + ' ' +
            n(height) + '">';
        var all = staff.concat(shapes);
        for (i = 0; i < all.length; ++i) {
            var shape = all[i];
            if (shape.circle)
                svg += '<circle cx="' + n(shape.cx) + '" cy="' + n(shape.cy) + '" r="' +
                    n(shape.r) + '"/>';
            else
                svg += '<path d="' + shape.d + '"' + (shape.evenOdd ? ' fill-rule="evenodd"' : '') +
                    '/>';
        }
        svg += texts.join('') + '</svg>';
        return svg;
    };

    // Where a row's words stand, left to right: each syllable with its signs before and after
    // and the hyphen room after it.
    Engraver.prototype.textSpans = function (row) {
        var spans = [];
        var hyphen = this.hyphenWidth + 0.2 * this.geometry.lyricSize;
        for (var i = 0; i < row.items.length; ++i) {
            var it = row.items[i];
            if (it.type !== 'group' || !(it.textWidth > 0))
                continue;
            spans.push({ left: it.textLeft - it.prefixWidth, right: it.textRight + it.suffixWidth +
                (it.syllable.hyphenAfter ? hyphen : 0) });
        }
        return spans;
    };

    function overlapsAny(box, spans) {
        for (var i = 0; i < spans.length; ++i) {
            if (box.left < spans[i].right && box.right > spans[i].left)
                return true;
        }
        return false;
    }

    // The box of a drawn shape (curve controls included), from the outline the engine wrote:
    // absolute M, L, H, V, Q, C and Z only.
    function shapeBox(shape) {
        if (shape.circle)
            return { left: shape.cx - shape.r, right: shape.cx + shape.r, top: shape.cy - shape.r,
                bottom: shape.cy + shape.r };
        var tokens = shape.d.match(/[A-Za-z]|-?[\d.]+(?:e[-+]?\d+)?/g) || [];
        var box = null;
        var x = 0;
        var y = 0;
        function add(px, py) {
            if (!box)
                box = { left: px, right: px, top: py, bottom: py };
            box.left = Math.min(box.left, px);
            box.right = Math.max(box.right, px);
            box.top = Math.min(box.top, py);
            box.bottom = Math.max(box.bottom, py);
        }
        var command = '';
        for (var i = 0; i < tokens.length;) {
            if (/[A-Za-z]/.test(tokens[i]))
                command = tokens[i++];
            if (command === 'Z') {
                if (i < tokens.length && !/[A-Za-z]/.test(tokens[i]))
                    ++i; // never written; skipped so that the scan always ends
                continue;
            }
            if (command === 'H') {
                x = Number(tokens[i++]);
            } else if (command === 'V') {
                y = Number(tokens[i++]);
            } else {
                var pairs = command === 'Q' ? 2 : command === 'C' ? 3 : 1;
                for (var p = 0; p < pairs; ++p) {
                    x = Number(tokens[i++]);
                    y = Number(tokens[i++]);
                    if (p + 1 < pairs)
                        add(x, y);
                }
            }
            add(x, y);
        }
        return box;
    }

    Engraver.prototype.drawClef = function (clef, x, shapes) {
        var g = this.geometry;
        var parts = g.clef(clef.kind, clef.line, x);
        for (var i = 0; i < parts.length; ++i)
            shapes.push(parts[i]);
        if (clef.flat) {
            var fx = x + g.clefWidth(clef.kind) + 0.3 * g.s;
            var y = g.y(clef.flat.pos);
            var sign = clef.flat.sign === 'flat' ? g.flat(fx, y) : g.natural(fx, y);
            for (var k = 0; k < sign.length; ++k)
                shapes.push(sign[k]);
        }
    };

    // ---------------------------------------------------------------------------------------
    // The call

    function render(requestJson) {
        try {
            var request = JSON.parse(requestJson);
            if (!request || typeof request !== 'object')
                return JSON.stringify({ ok: false, error: 'the request is not a JSON object' });
            var engraver = new Engraver(request);
            var result = engraver.engrave(typeof request.source === 'string' ? request.source : '');
            if (result.missing)
                return JSON.stringify({ ok: true, rows: [], missingWidths: result.missing });
            return JSON.stringify({ ok: true, rows: result.rows, missingWidths: [] });
        } catch (e) {
            return JSON.stringify({ ok: false, error: String(e && e.message ? e.message : e) });
        }
    }

    return { render: render, version: '1.0' };
})();

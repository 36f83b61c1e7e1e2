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
            // A mark written against its syllable ("na,*", "tet+") is set apart all the same.
            var glued = /[\u2020\u2021*]+$/.exec(text);
            if (glued && !s.continuation && glued.index > 0) {
                s.suffix = glued[0];
                s.hyphenAfter = false;
                stripEnd(s, glued[0].length);
            }
            out.push(s);
        }
        if (pendingPrefix)
            out.push({ runs: [{ text: pendingPrefix.trim(), smallCaps: false, scale: 1 }],
                hyphenAfter: false, continuation: false, prefix: '', suffix: '' });
        return out;
    }

    // Takes `count` characters (and the white space after them) off the end of a syllable.
    function stripEnd(syllable, count) {
        var runs = syllable.runs;
        var left = count;
        for (var i = runs.length - 1; i >= 0 && left > 0; --i) {
            var text = runs[i].text.replace(/\s+$/, '');
            var cut = Math.min(left, text.length);
            runs[i].text = text.substr(0, text.length - cut);
            left -= cut;
            if (runs[i].text === '')
                runs.splice(i, 1);
        }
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
    // o oriscus, ~ liquescent, . mora (.. two), _ horizontal episema, ' vertical episema;
    // < and > (the augmented liquescences of other chant sources) leave the note plain. A letter
    // followed by x or y is a flat or a natural at that position. "/" separates the neumes of
    // one syllable ("//" wider), "!" cuts them apart without a space.
    //
    // Every token that is not a clef, a bar or "z" is a neume group and takes its syllable,
    // whatever it holds: characters the engine does not know are left out of it (a group with
    // nothing readable stands empty over its syllable), and a bar written against its notes
    // ("h,") is read as that bar after them. So one slip never moves the words of the rest of
    // the chant. A mistyped clef ("c9") or bar (":::") takes no syllable and draws nothing.

    var MAX_ITEMS = 3000;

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
                continue;
            }
            if (BAR_TOKENS.hasOwnProperty(token)) {
                items.push({ type: 'bar', kind: BAR_TOKENS[token] });
                continue;
            }
            if (token === 'z') {
                items.push({ type: 'break' });
                continue;
            }
            if (/^[cf]b?\d+$/.test(token) || /^[,;:]+$/.test(token))
                continue; // a clef or a bar mistyped: nothing to sing there
            var bar = null;
            var glued = /^(.*[^,;:])(::|[,;:])$/.exec(token);
            if (glued) {
                token = glued[1];
                bar = BAR_TOKENS[glued[2]];
            }
            var group = readGroup(token);
            if (!group.notes.length && group.elements.length)
                items.push({ type: 'accidentals', elements: group.elements });
            else
                items.push({ type: 'group', elements: group.elements, notes: group.notes });
            if (bar)
                items.push({ type: 'bar', kind: bar });
        }
        return items;
    }

    // Marks that may follow a note: all of them after a small letter, the shape-free ones after
    // a capital (a rhombus has no virga, quilisma or oriscus form).
    var NOTE_MARKS = 'vwo~._\'<>';
    var RHOMBUS_MARKS = '~._\'<>';

    // How a note stands apart from the one before it in its group: joined where the notes make
    // a neume, cut apart without a space ("!"), or with a small or a larger space ("/", "//").
    var JOINED = 0;
    var TIGHT = -1;

    // The notes and signs of a group token, in order; what the engine does not know is left out.
    function readGroup(token) {
        var elements = [];
        var notes = [];
        var gap = JOINED;
        var i = 0;
        while (i < token.length) {
            var c = token.charAt(i);
            var lower = c >= 'a' && c <= 'm';
            var upper = c >= 'A' && c <= 'M';
            if (c === '/' || c === '!') {
                if (elements.length)
                    gap = c === '!' ? (gap === JOINED ? TIGHT : gap) : Math.min(Math.max(gap, 0) + 1, 2);
                ++i;
                continue;
            }
            if (!lower && !upper) {
                ++i; // a character of no meaning here, or a mark with no note before it
                continue;
            }
            var pos = lower ? c.charCodeAt(0) - 97 : c.charCodeAt(0) - 65;
            var after = i + 1 < token.length ? token.charAt(i + 1) : '';
            if (lower && (after === 'x' || after === 'y')) {
                elements.push({ kind: 'accidental', sign: after === 'x' ? 'flat' : 'natural',
                    pos: pos, gap: gap });
                gap = JOINED;
                i += 2;
                continue;
            }
            var note = { kind: 'note', pos: pos, shape: upper ? 'inclinatum' : 'punctum',
                liquescent: false, mora: 0, episema: false, ictus: false, gap: gap };
            gap = JOINED;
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
                else if (m === '\'')
                    note.ictus = true;
                ++i;
            }
            elements.push(note);
            notes.push(note);
        }
        return { elements: elements, notes: notes };
    }

    // ---------------------------------------------------------------------------------------
    // Geometry: everything in staff spaces (s) turned into pixels. Notes are the size of a
    // chant book's: a punctum a little over half a space wide, a little taller than wide.

    function Geometry(s, lyricSize) {
        this.s = s;
        this.lyricSize = lyricSize;
        this.noteWidth = 0.56 * s;
        this.noteHeight = 0.64 * s;
        this.dip = 0.03 * s; // the bow of a square note's top and bottom edges
        this.thin = Math.max(0.065 * s, 1); // stems and joins
        this.staffLine = Math.max(0.05 * s, 1);
        this.rhombusHalfWidth = 0.27 * s;
        this.rhombusHalfHeight = 0.35 * s;
        this.rhombusStep = 0.45 * s; // a run of rhombi steps this far to the right per note
        this.liquescentScale = 0.62;
        this.barWidth = Math.max(0.06 * s, 1);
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

    Geometry.prototype.rhombus = function (xc, yc, scale) {
        var k = scale || 1;
        var w = this.rhombusHalfWidth * k;
        var h = this.rhombusHalfHeight * k;
        var lean = 0.03 * this.s * k;
        // Drawn with a broad pen: the left and right points sit a little low and high.
        return 'M' + n(xc - w) + ' ' + n(yc + lean) + 'L' + n(xc - lean) + ' ' + n(yc - h) + 'L' +
            n(xc + w) + ' ' + n(yc - lean) + 'L' + n(xc + lean) + ' ' + n(yc + h) + 'Z';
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
    Geometry.prototype.oriscus = function (x, yc, height) {
        var w = this.noteWidth;
        var h = height || this.noteHeight;
        return 'M' + n(x) + ' ' + n(yc - 0.05 * h) + 'C' + n(x + 0.3 * w) + ' ' + n(yc - 0.95 * h) +
            ' ' + n(x + 0.6 * w) + ' ' + n(yc - 0.05 * h) + ' ' + n(x + w) + ' ' + n(yc - 0.55 * h) +
            'L' + n(x + w) + ' ' + n(yc + 0.1 * h) + 'C' + n(x + 0.7 * w) + ' ' +
            n(yc + 0.95 * h) + ' ' + n(x + 0.4 * w) + ' ' + n(yc + 0.05 * h) + ' ' + n(x) + ' ' +
            n(yc + 0.55 * h) + 'Z';
    };

    // Accidentals are drawn in units of `u`, a little under a staff space, so that they keep the
    // proportion of the notes they stand before.
    Geometry.prototype.flat = function (x, yc) {
        var u = 0.78 * this.s;
        var stem = rect(x, yc - 1.45 * u, x + Math.max(0.1 * u, this.thin * 0.9), yc + 0.5 * u);
        var outer = 'M' + n(x + 0.05 * u) + ' ' + n(yc - 0.02 * u) + 'C' + n(x + 0.3 * u) + ' ' +
            n(yc - 0.42 * u) + ' ' + n(x + 0.72 * u) + ' ' + n(yc - 0.36 * u) + ' ' +
            n(x + 0.66 * u) + ' ' + n(yc + 0.02 * u) + 'C' + n(x + 0.6 * u) + ' ' +
            n(yc + 0.28 * u) + ' ' + n(x + 0.3 * u) + ' ' + n(yc + 0.44 * u) + ' ' +
            n(x + 0.05 * u) + ' ' + n(yc + 0.5 * u) + 'Z';
        var inner = 'M' + n(x + 0.1 * u) + ' ' + n(yc + 0.33 * u) + 'C' + n(x + 0.3 * u) + ' ' +
            n(yc + 0.24 * u) + ' ' + n(x + 0.5 * u) + ' ' + n(yc + 0.02 * u) + ' ' +
            n(x + 0.46 * u) + ' ' + n(yc - 0.12 * u) + 'C' + n(x + 0.42 * u) + ' ' +
            n(yc - 0.26 * u) + ' ' + n(x + 0.22 * u) + ' ' + n(yc - 0.12 * u) + ' ' +
            n(x + 0.1 * u) + ' ' + n(yc + 0.04 * u) + 'Z';
        return [{ d: stem }, { d: outer + inner, evenOdd: true }];
    };

    Geometry.prototype.natural = function (x, yc) {
        var u = 0.78 * this.s;
        var t = Math.max(0.1 * u, this.thin * 0.9);
        var w = 0.62 * u;
        var bar = 0.22 * u;
        var slope = 0.18 * u;
        function slant(y) {
            return 'M' + n(x) + ' ' + n(y + slope) + 'L' + n(x + w) + ' ' + n(y) + 'V' + n(y + bar) +
                'L' + n(x) + ' ' + n(y + slope + bar) + 'Z';
        }
        return [{ d: rect(x, yc - 1.05 * u, x + t, yc + 0.55 * u) },
            { d: rect(x + w - t, yc - 0.6 * u, x + w, yc + 1.05 * u) },
            { d: slant(yc - 0.55 * u) }, { d: slant(yc + 0.15 * u) }];
    };

    Geometry.prototype.accidentalWidth = function (sign) {
        return (sign === 'flat' ? 0.7 : 0.62) * 0.78 * this.s;
    };

    // --- Clefs -----------------------------------------------------------------------------

    Geometry.prototype.clefWidth = function (kind) {
        return (kind === 'f' ? 1.2 : 0.58) * this.s;
    };

    Geometry.prototype.clef = function (kind, line, x) {
        var s = this.s;
        var yl = this.y(1 + 2 * line);
        var out = [];
        var cx = x;
        if (kind === 'f') {
            // A small rhombus on the line with a thin tail hanging from its right point,
            // before the C-like part.
            var hw = 0.27 * s;
            var hh = 0.3 * s;
            out.push({ d: 'M' + n(x) + ' ' + n(yl + 0.04 * s) + 'L' + n(x + hw - 0.05 * s) + ' ' +
                n(yl - hh) + 'L' + n(x + 2 * hw) + ' ' + n(yl - 0.04 * s) + 'L' +
                n(x + hw + 0.05 * s) + ' ' + n(yl + hh) + 'Z' });
            out.push({ d: rect(x + 2 * hw - this.thin, yl - 0.04 * s, x + 2 * hw, yl + 1.4 * s) });
            cx = x + 2 * hw + 0.1 * s;
        }
        var gap = 0.24 * s;
        var blockHeight = 0.56 * s;
        var barWidth = 0.15 * s;
        var blockWidth = 0.45 * s;
        out.push({ d: rect(cx, yl - gap / 2 - blockHeight, cx + barWidth, yl + gap / 2 +
            blockHeight) });
        out.push({ d: this.square(cx + barWidth - 0.02 * s, yl - gap / 2 - blockHeight / 2,
            blockWidth, blockHeight) });
        out.push({ d: this.square(cx + barWidth - 0.02 * s, yl + gap / 2 + blockHeight / 2,
            blockWidth, blockHeight) });
        return out;
    };

    // --- Bars: thin strokes, as a chant book draws them ----------------------------------------

    Geometry.prototype.doubleBarGap = function () {
        return 0.32 * this.s;
    };

    Geometry.prototype.barWidthOf = function (kind) {
        return kind === 'double' ? this.barWidth + this.doubleBarGap() + 1.6 * this.barWidth :
            this.barWidth;
    };

    Geometry.prototype.bar = function (kind, x) {
        var s = this.s;
        var top = this.y(9);
        var bottom = this.y(3);
        var w = this.barWidth;
        if (kind === 'quarter')
            return [{ d: rect(x, top - 0.5 * s, x + w, top + 0.5 * s) }];
        if (kind === 'half') // across the two middle lines, centred on the staff
            return [{ d: rect(x, this.y(8), x + w, this.y(4)) }];
        if (kind === 'full')
            return [{ d: rect(x, top, x + w, bottom) }];
        // The final bar: a thin and a slightly thicker full bar close together.
        var second = x + w + this.doubleBarGap();
        return [{ d: rect(x, top, x + w, bottom) }, { d: rect(second, top, second + 1.6 * w,
            bottom) }];
    };

    // --- The custos at a row's end -----------------------------------------------------------

    Geometry.prototype.custosWidth = function () {
        return 0.36 * this.s;
    };

    Geometry.prototype.custos = function (pos, x) {
        var s = this.s;
        var w = this.custosWidth();
        var h = 0.36 * s;
        var yc = this.y(pos);
        var out = [{ d: this.square(x, yc, w, h) }];
        // The tail points towards the middle of the staff.
        if (pos > 6)
            out.push({ d: rect(x + w - this.thin, yc, x + w, yc + 1.0 * s) });
        else
            out.push({ d: rect(x + w - this.thin, yc - 1.0 * s, x + w, yc) });
        return out.concat(this.ledgers(pos, x, w));
    };

    // Ledger lines for a note at `pos` spanning x..x+width.
    Geometry.prototype.ledgers = function (pos, x, width) {
        var out = [];
        var over = 0.22 * this.s;
        var t = this.staffLine;
        if (pos <= 1)
            out.push({ d: rect(x - over, this.y(1) - t / 2, x + width + over, this.y(1) + t / 2) });
        if (pos >= 11)
            out.push({ d: rect(x - over, this.y(11) - t / 2, x + width + over, this.y(11) + t / 2) });
        return out;
    };

    // ---------------------------------------------------------------------------------------
    // Neumes: the notes of a group cut into joined shapes, measured, then drawn

    function isNote(e) {
        return !!e && e.kind === 'note';
    }

    // The note after elements[i] when the two are written together (no separator, no sign).
    function joinedAfter(elements, i) {
        var next = elements[i + 1];
        return isNote(next) && next.gap === JOINED ? next : null;
    }

    // A plain square note: one that a joined shape may take anywhere.
    function square(note) {
        return !!note && note.shape === 'punctum' && !note.liquescent;
    }

    // A note that may end a joined shape: a square, or a liquescent one.
    function ending(note) {
        return !!note && note.shape === 'punctum';
    }

    // A note that may begin a pes: a square, a quilisma or an oriscus.
    function lowerOfPes(note) {
        return !!note && !note.liquescent && (note.shape === 'punctum' ||
            note.shape === 'quilisma' || note.shape === 'oriscus');
    }

    // The notes between separators, cut into the shapes of a chant book, left to right: pes,
    // clivis, torculus, porrectus, torculus resupinus, runs of rhombi and single notes. A
    // quilisma and an oriscus always begin a shape (each is the lower note of the pes it starts),
    // so a scandicus or a salicus is a note standing close before such a pes. Accidentals stand
    // before the note they belong to.
    function components(elements) {
        var out = [];
        var i = 0;
        while (i < elements.length) {
            var a = elements[i];
            if (a.kind === 'accidental') {
                out.push({ type: 'accidental', sign: a.sign, pos: a.pos, gap: a.gap, notes: [] });
                ++i;
                continue;
            }
            if (a.shape === 'inclinatum') {
                var run = [a];
                var k = i + 1;
                while (isNote(elements[k]) && elements[k].shape === 'inclinatum' &&
                    elements[k].gap === JOINED) {
                    run.push(elements[k]);
                    ++k;
                }
                out.push({ type: 'rhombi', notes: run, gap: a.gap });
                i = k;
                continue;
            }
            var b = joinedAfter(elements, i);
            var c = b ? joinedAfter(elements, i + 1) : null;
            var d = c ? joinedAfter(elements, i + 2) : null;
            var startsTorculus = square(a) || (a.shape === 'quilisma' && !a.liquescent);
            if (square(a) && square(b) && square(c) && ending(d) && a.pos < b.pos &&
                b.pos > c.pos && c.pos < d.pos) {
                out.push({ type: 'resupinus', notes: [a, b, c, d], gap: a.gap });
                i += 4;
            } else if (startsTorculus && square(b) && ending(c) && a.pos < b.pos && b.pos > c.pos) {
                out.push({ type: 'torculus', notes: [a, b, c], gap: a.gap });
                i += 3;
            } else if (square(a) && square(b) && ending(c) && a.pos > b.pos && b.pos < c.pos) {
                out.push({ type: 'porrectus', notes: [a, b, c], gap: a.gap });
                i += 3;
            } else if (square(a) && lowerOfPes(b) && ending(c) && a.pos < b.pos &&
                b.pos < c.pos) {
                // Scandicus or salicus: a note close before the pes that rises from it.
                out.push({ type: 'single', notes: [a], gap: a.gap, tight: true });
                i += 1;
            } else if (lowerOfPes(a) && ending(b) && a.pos < b.pos) {
                out.push({ type: 'pes', notes: [a, b], gap: a.gap });
                i += 2;
            } else if (square(a) && ending(b) && a.pos > b.pos) {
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
        return clamp(0.75 * this.s + 0.22 * this.s * (high - low), 1.0 * this.s, 1.8 * this.s);
    };

    Geometry.prototype.porrectusLength = function (high, low) {
        return this.porrectusFall(high, low) + this.noteWidth;
    };

    // Where the porrectus of a torculus resupinus starts: at the right edge of its first note.
    Geometry.prototype.resupinusStart = function () {
        return this.noteWidth - this.thin;
    };

    Geometry.prototype.smallWidth = function () {
        return this.liquescentScale * this.noteWidth;
    };

    // Width of a component's shape, its dots not included.
    Geometry.prototype.componentWidth = function (component) {
        var w = this.noteWidth;
        var notes = component.notes;
        switch (component.type) {
        case 'accidental':
            return this.accidentalWidth(component.sign);
        case 'single':
            return notes[0].liquescent ? this.smallWidth() : w;
        case 'clivis':
            return 2 * w - this.thin - (notes[1].liquescent ? w - this.smallWidth() : 0);
        case 'torculus':
            return 3 * w - 2 * this.thin - (notes[2].liquescent ? w - this.smallWidth() : 0);
        case 'porrectus':
            return this.porrectusLength(notes[0].pos, notes[1].pos);
        case 'resupinus':
            return this.resupinusStart() + this.porrectusLength(notes[1].pos, notes[2].pos);
        case 'rhombi':
            var last = notes[notes.length - 1];
            var lastHalf = this.rhombusHalfWidth * (last.liquescent ? this.liquescentScale : 1);
            return this.rhombusHalfWidth + (notes.length - 1) * this.rhombusStep + lastHalf;
        }
        return w;
    };

    // The x of each note's centre in a component starting at 0.
    Geometry.prototype.noteCentres = function (component) {
        var w = this.noteWidth;
        var t = this.thin;
        var notes = component.notes;
        var length;
        switch (component.type) {
        case 'clivis':
            return [w / 2, w - t + (notes[1].liquescent ? this.smallWidth() : w) / 2];
        case 'torculus':
            return [w / 2, w - t + w / 2,
                2 * (w - t) + (notes[2].liquescent ? this.smallWidth() : w) / 2];
        case 'porrectus':
            length = this.componentWidth(component);
            return [w / 2, length - w / 2, length - w / 2];
        case 'resupinus':
            length = this.componentWidth(component);
            return [w / 2, this.resupinusStart() + w / 2, length - w / 2, length - w / 2];
        case 'rhombi':
            var out = [];
            for (var i = 0; i < notes.length; ++i)
                out.push(this.rhombusHalfWidth + i * this.rhombusStep);
            return out;
        case 'single':
            return [(notes[0].liquescent ? this.smallWidth() : w) / 2];
        }
        return notes.map(function () { return w / 2; });
    };

    // The space before a component inside its group, in staff spaces: what the writer asked
    // for with a separator, else what the two shapes need.
    function componentGap(previous, comp) {
        if (comp.gap >= 2)
            return 0.6;
        if (comp.gap === 1)
            return 0.32;
        if (comp.gap === TIGHT)
            return 0.04;
        if (previous.type === 'accidental')
            return 0.12;
        if (comp.type === 'accidental')
            return 0.25;
        if (previous.tight)
            return 0.1;
        if (comp.type === 'rhombi' && previous.type !== 'rhombi')
            return 0.1;
        var last = previous.notes[previous.notes.length - 1];
        if (last && comp.notes.length && last.pos === comp.notes[0].pos)
            return 0.3; // repeated notes: a strophicus or a bivirga
        return 0.22;
    }

    // A group laid out on its own, from x = 0: its components with their x, its width, and the
    // centre of its first note (where the syllable is centred). `stretchable` gaps (between
    // two neumes) may widen when a row is justified: `at(extra)` gives the component's x and
    // `width(extra)` the group's width with `extra` pixels added to each of them.
    Geometry.prototype.layOutGroup = function (item, spacing) {
        var s = this.s;
        var list = components(item.elements);
        var x = 0;
        var placed = [];
        var firstNoteCentre = null;
        var firstNoteGaps = 0;
        var previous = null;
        var stretchable = 0;
        for (var i = 0; i < list.length; ++i) {
            var comp = list[i];
            if (previous) {
                x += componentGap(previous, comp) * s * spacing + previous.dotsWidth;
                // Between two neumes, not around a sign or inside a scandicus.
                if (comp.gap !== TIGHT && !previous.tight && previous.type !== 'accidental' &&
                    comp.type !== 'accidental')
                    ++stretchable;
            }
            comp.x = x;
            comp.gapsBefore = stretchable;
            comp.width = this.componentWidth(comp);
            comp.dots = this.dotsOf(comp);
            comp.dotsWidth = comp.dots.width;
            if (firstNoteCentre === null && comp.notes.length) {
                firstNoteCentre = x + this.noteCentres(comp)[0];
                firstNoteGaps = stretchable;
            }
            placed.push(comp);
            x += comp.width;
            previous = comp;
        }
        var width = x + (previous ? previous.dotsWidth : 0);
        return { components: placed, width: width, stretchable: stretchable,
            firstNoteCentre: firstNoteCentre === null ? width / 2 : firstNoteCentre,
            firstNoteGaps: firstNoteGaps };
    };

    // The mora dots after a component: one column of dots right of it, one for each note that
    // has one, in the space above a note that sits on a line (below it when that space is
    // taken). A double mora after a shape of several notes gives its last two notes a dot each;
    // after a single note, the two dots stand side by side.
    Geometry.prototype.dotsOf = function (comp) {
        var notes = comp.notes;
        var s = this.s;
        var r = 0.11 * s;
        var first = 0.18 * s + r; // from the shape's right edge to the first dot's centre
        var dots = [];
        if (notes.length === 1 && notes[0].mora) {
            var y1 = this.y(notes[0].pos + (notes[0].pos % 2 === 1 ? 1 : 0));
            for (var m = 0; m < notes[0].mora; ++m)
                dots.push({ dx: first + 0.34 * s * m, y: y1 });
            return { list: dots, r: r, width: first + r + 0.34 * s * (notes[0].mora - 1) };
        }
        var dotted = [];
        for (var i = 0; i < notes.length; ++i) {
            if (notes[i].mora || (i === notes.length - 2 && notes[i + 1].mora === 2))
                dotted.push(notes[i]);
        }
        if (!dotted.length)
            return { list: [], r: r, width: 0 };
        // Highest first: a lower dot gives way to a higher one.
        dotted.sort(function (p, q) { return q.pos - p.pos; });
        var taken = {};
        for (var k = 0; k < dotted.length; ++k) {
            var pos = dotted[k].pos;
            var at = pos % 2 === 1 ? pos + 1 : pos;
            if (taken[at])
                at = pos % 2 === 1 ? pos - 1 : pos - 2;
            taken[at] = true;
            dots.push({ dx: first, y: this.y(at) });
        }
        return { list: dots, r: r, width: first + r };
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
            var small = this.smallWidth();
            out.push({ d: this.square(x, yc, small, this.liquescentScale * this.noteHeight) });
            if (!note.liquescentTop)
                out.push({ d: rect(x + small - this.thin, yc, x + small, yc + 0.55 * this.s) });
        } else {
            out.push({ d: this.square(x, yc) });
        }
        if (note.shape === 'virga') {
            out.push({ d: rect(x + w - this.thin, yc - 0.15 * this.s, x + w, yc + 1.3 * this.s) });
        }
    };

    // A vertical join from y0 to y1 at the right edge x.
    Geometry.prototype.join = function (x, y0, y1, out) {
        out.push({ d: rect(x - this.thin, Math.min(y0, y1), x, Math.max(y0, y1)) });
    };

    // Draws a component whose left edge is at x0 + its x; `extra` is what justification adds
    // to each stretchable gap of its group before it.
    Geometry.prototype.drawComponent = function (comp, x0, extra, out) {
        var w = this.noteWidth;
        var t = this.thin;
        var s = this.s;
        var notes = comp.notes;
        var self = this;
        var x = x0 + comp.x + comp.gapsBefore * extra;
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
            // The upper note right above the lower; at a second they touch and read as one
            // block, as in the books. A quilisma or an oriscus below keeps its own outline:
            // at a second it is drawn only as tall as the room under the upper note.
            var lowY = y(notes[0]);
            var under = Math.min(lowY + this.noteHeight / 2 - (y(notes[1]) + this.noteHeight / 2),
                this.noteHeight);
            var lowCentre = lowY + this.noteHeight / 2 - under / 2;
            if (notes[0].shape === 'quilisma')
                out.push({ d: this.quilisma(x, lowCentre, under) });
            else if (notes[0].shape === 'oriscus')
                out.push({ d: this.oriscus(x, lowCentre, under) });
            else
                this.drawNote(notes[0], x, out);
            if (notes[1].liquescent) {
                // The top note of a liquescent pes is small and stands at the join.
                notes[1].liquescentTop = true;
                this.drawNote(notes[1], x + w - this.smallWidth(), out);
            } else {
                this.drawNote(notes[1], x, out);
            }
            this.join(x + w, y(notes[0]), y(notes[1]), out);
            break;
        case 'clivis':
            var bottom = Math.max(y(notes[1]) + this.noteHeight / 2, y(notes[0]) + 1.3 * s);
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
            out.push({ d: rect(x, y(notes[0]) - this.noteHeight / 2 + this.dip, x + this.thin,
                y(notes[0]) + this.noteHeight / 2 + 0.6 * s) });
            this.drawPorrectus(notes, x, comp.width, out);
            break;
        case 'resupinus':
            // A note, then the porrectus of the other three, rising from its right edge.
            this.drawNote(notes[0], x, out);
            this.join(x + w, y(notes[0]), y(notes[1]), out);
            var start = x + this.resupinusStart();
            this.drawPorrectus(notes.slice(1), start, x + comp.width - start, out);
            break;
        case 'rhombi':
            var centres = this.noteCentres(comp);
            for (var r = 0; r < notes.length; ++r) {
                out.push({ d: this.rhombus(x + centres[r], y(notes[r]),
                    notes[r].liquescent ? this.liquescentScale : 1) });
            }
            break;
        }
        this.drawMarks(comp, x, out);
    };

    // The porrectus: a broad stroke falling from the first pitch to the second as a pen draws
    // it (level where it starts, level under the last note), and the last note standing above
    // the stroke's end, joined to it by a thin line on the right. The stroke is level wherever
    // the last note is above it, so the two are apart by a level slit (or touch at a second),
    // never by a wedge. The stem on its left is the caller's.
    Geometry.prototype.drawPorrectus = function (notes, x, length, out) {
        var s = this.s;
        var w = this.noteWidth;
        var h = this.noteHeight;
        var d = this.dip;
        var y1 = this.y(notes[0].pos);
        var y2 = this.y(notes[1].pos);
        var y3 = this.y(notes[2].pos);
        var last = notes[2];
        var lastWidth = last.liquescent ? this.smallWidth() : w;
        var fallEnd = x + length - w;
        var right = x + length;
        // Under the last note the stroke is the second note's square; a last note only a step
        // above stands on it.
        var endTop = Math.max(y2 - h / 2, (y2 + y3) / 2);
        var endBottom = y2 + h / 2;
        var noteTop = y3 - h / 2;
        var noteBottom = Math.min(y3 + h / 2, (y2 + y3) / 2);
        // A curve from (x0, y0) to (x1, y1): nearly straight, easing into both ends as a pen
        // starts and ends a stroke.
        function fallTo(x0, y0, x1, y1) {
            var ease = 0.25 * (y1 - y0);
            return 'C' + n(x0 + (x1 - x0) / 3) + ' ' + n(y0 + ease) + ' ' +
                n(x0 + 2 * (x1 - x0) / 3) + ' ' + n(y1 - ease) + ' ' + n(x1) + ' ' + n(y1);
        }
        // The stroke: its upper edge down to the end, level (and bowed as the notes are) under
        // the last note, then back along its lower edge.
        out.push({ d: 'M' + n(x) + ' ' + n(y1 - h / 2) + fallTo(x, y1 - h / 2, fallEnd, endTop) +
            'Q' + n(fallEnd + w / 2) + ' ' + n(endTop + 2 * d) + ' ' + n(right) + ' ' +
            n(endTop) + 'V' + n(endBottom) + 'Q' + n(fallEnd + w / 2) + ' ' +
            n(endBottom + 2 * d) + ' ' + n(fallEnd) + ' ' + n(endBottom) +
            fallTo(fallEnd, endBottom, x, y1 + h / 2) + 'Z' });
        if (last.shape === 'punctum' && !last.liquescent) {
            out.push({ d: this.square(fallEnd, (noteTop + noteBottom) / 2, w, noteBottom - noteTop) });
        } else { // a smaller, liquescent note, its right edge on the join
            last.liquescentTop = true;
            this.drawNote(last, right - lastWidth, out);
        }
        this.join(right, y3, (endTop + endBottom) / 2, out);
    };

    // Ledger lines, dots, episemas of a drawn component.
    Geometry.prototype.drawMarks = function (comp, x, out) {
        var s = this.s;
        var centres = this.noteCentres(comp);
        var notes = comp.notes;
        var widthOf = function (note) {
            return comp.type === 'rhombi' ? 2 * this.rhombusHalfWidth :
                note.liquescent ? this.smallWidth() : this.noteWidth;
        }.bind(this);
        var i;
        for (i = 0; i < notes.length; ++i) {
            var nw = widthOf(notes[i]);
            var ledgers = this.ledgers(notes[i].pos, x + centres[i] - nw / 2, nw);
            for (var l = 0; l < ledgers.length; ++l)
                out.push(ledgers[l]);
        }
        for (i = 0; i < comp.dots.list.length; ++i) {
            var dot = comp.dots.list[i];
            out.push({ circle: true, cx: x + comp.width + dot.dx, cy: dot.y, r: comp.dots.r });
        }
        // Horizontal episemas: one stroke over consecutive marked notes, just above them.
        var half = this.noteHeight / 2;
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
            var ey = highest - half - 0.2 * s;
            out.push({ d: rect(x + centres[i] - widthOf(notes[i]) / 2, ey - 0.04 * s,
                x + centres[j] + widthOf(notes[j]) / 2, ey + 0.04 * s) });
            i = j + 1;
        }
        // Vertical episemas: under the note, or above the top note of a pes.
        var t = Math.max(0.06 * s, 1);
        for (i = 0; i < notes.length; ++i) {
            if (!notes[i].ictus)
                continue;
            var cx = x + centres[i];
            var ny = this.y(notes[i].pos);
            if (comp.type === 'pes' && i === 1)
                out.push({ d: rect(cx - t / 2, ny - half - 0.5 * s, cx + t / 2, ny - half - 0.14 * s) });
            else
                out.push({ d: rect(cx - t / 2, ny + half + 0.14 * s, cx + t / 2, ny + half + 0.5 * s) });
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

    Lyric.prototype.width = function (text, size) {
        return this.measurer.width(text, size || this.size, false, false);
    };

    // The text element of a syllable's pieces, anchored at x on the baseline.
    Lyric.prototype.svg = function (pieces, x, baseline, anchor, size) {
        var attributes = 'x="' + n(x) + '" y="' + n(baseline) + '" font-size="' +
            n(size || this.size) + '"' + (anchor === 'middle' ? ' text-anchor="middle"' : '');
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

    // The height of a capital letter of the projection's typeface, as a share of its size.
    var CAPITAL = 0.73;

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
        // The staff runs from here to the row's width less the same: the rows' ink keeps clear
        // of the screen's edges.
        this.margin = 0.25 * s;
    }

    Engraver.prototype.engrave = function (source) {
        var g = this.geometry;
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

        // A flat written right after a clef belongs to the clef, on every row. The asterisk,
        // flex and mediant after a syllable are words of their own in the line of text.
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
            if (item.type === 'group' && item.syllable && item.syllable.suffix)
                body.push({ type: 'mark', text: item.syllable.suffix });
        }

        if (!body.length && !clef.explicit)
            return { rows: [] };
        var initial = readFlag(read.options.initial, false) ? this.takeInitial(body) : null;
        this.measureItems(body, initial);
        if (this.measurer.missing.length)
            return { missing: this.measurer.missing };
        var rows = this.breakRows(body, clef, hideRepeatClef, initial);
        var drawn = [];
        for (i = 0; i < rows.length; ++i)
            drawn.push(this.drawRow(rows[i], i === rows.length - 1, i === 0 ? initial : null));
        // Every row has the same height with its staff at the same place: the staves of a chant
        // stand evenly, with room for its highest and its lowest ink.
        var top = Infinity;
        var bottom = -Infinity;
        for (i = 0; i < drawn.length; ++i) {
            top = Math.min(top, drawn[i].top);
            bottom = Math.max(bottom, drawn[i].bottom);
        }
        var svgs = [];
        for (i = 0; i < drawn.length; ++i)
            svgs.push(this.rowSvg(drawn[i], top, bottom));
        return { rows: svgs };
    };

    // The first letter of the chant, taken from its first syllable to be set large before the
    // first row: none when the chant starts without words.
    Engraver.prototype.takeInitial = function (body) {
        for (var i = 0; i < body.length; ++i) {
            var item = body[i];
            if (item.type !== 'group')
                continue;
            var syllable = item.syllable;
            if (!syllable || syllable.continuation || syllable.prefix || !syllable.runs.length)
                return null;
            var run = syllable.runs[0];
            var match = /^\s*(\S)/.exec(run.text);
            if (!match)
                return null;
            var letter = match[1];
            var rest = run.text.substr(match[0].length);
            var runs = syllable.runs.slice(1);
            if (rest !== '')
                runs.unshift({ text: rest, smallCaps: run.smallCaps, scale: run.scale });
            item.syllable = { runs: runs, hyphenAfter: syllable.hyphenAfter, continuation: false,
                prefix: '', suffix: syllable.suffix };
            return { text: run.smallCaps ? letter.toUpperCase() : letter };
        }
        return null;
    };

    // The words' baseline in a row when no ink reaches down into them.
    Engraver.prototype.plainBaseline = function () {
        var g = this.geometry;
        return g.bottom() + 0.62 * g.s + 0.76 * g.lyricSize;
    };

    Engraver.prototype.measureItems = function (body, initial) {
        var g = this.geometry;
        var lyric = this.lyric;
        this.hyphenWidth = lyric.width('-');
        this.spaceWidth = 0.3 * g.lyricSize;
        for (var i = 0; i < body.length; ++i) {
            var item = body[i];
            if (item.type === 'group') {
                var laid = g.layOutGroup(item, this.spacing);
                item.layout = laid;
                item.textWidth = 0;
                item.prefixWidth = 0;
                var syllable = item.syllable;
                if (syllable && !syllable.continuation) {
                    item.pieces = lyric.pieces(syllable);
                    for (var p = 0; p < item.pieces.length; ++p)
                        item.textWidth += item.pieces[p].width;
                    item.prefixWidth = syllable.prefix ? lyric.width(syllable.prefix) +
                        this.spaceWidth : 0;
                }
            } else if (item.type === 'mark') {
                item.textWidth = lyric.width(item.text);
            } else if (item.type === 'bar') {
                item.notesWidth = g.barWidthOf(item.kind);
            } else if (item.type === 'clef') {
                item.notesWidth = this.clefWidth(item.clef);
            }
        }
        if (initial) {
            // A capital from the staff's top line down to the words' baseline, as the books
            // print the first letter of a chant.
            initial.capital = this.plainBaseline() - g.y(9);
            initial.size = initial.capital / CAPITAL;
            initial.width = lyric.width(initial.text, initial.size);
            initial.indent = initial.width + 0.5 * g.s;
        }
    };

    Engraver.prototype.clefWidth = function (clef) {
        var g = this.geometry;
        var width = g.clefWidth(clef.kind);
        if (clef.flat)
            width += 0.2 * g.s + g.accidentalWidth(clef.flat.sign);
        return width;
    };

    // Where justification puts the room a row lacks: into the gaps between words (a bar counts
    // as half a gap on either side) and, a little, between the neumes of a melisma; only a row
    // without either spreads the syllables of its one word. Pixels per gap of each kind.
    function Stretch(word, neume, syllable) {
        this.word = word || 0;
        this.neume = neume || 0;
        this.syllable = syllable || 0;
    }

    var NO_STRETCH = new Stretch();

    // How far the gaps between words may close up, as a share of the lyric size, so that a row
    // takes a word it just lacks room for (and the same share between neumes).
    var SHRINK = 0.1;
    var NEUME_SHARE = 0.35;

    Engraver.prototype.tightest = function () {
        var most = SHRINK * this.geometry.lyricSize;
        return new Stretch(-most, -NEUME_SHARE * most, 0);
    };

    // Places items one after another from `x` on: their x, where their notes end and where
    // their text ends. Items are placed so that notes keep their distance and each syllable
    // stays clear of the one before (the syllables of one word touch where their notes allow; a
    // hyphen is given room when they part).
    function Placer(engraver, x, stretch, textStart) {
        this.engraver = engraver;
        this.s = engraver.geometry.s;
        this.spacing = engraver.spacing;
        this.stretch = stretch || NO_STRETCH;
        this.noteFront = x;
        // Text may reach under the clef, never past the row's edge.
        this.textFront = textStart;
        this.lastText = null; // the last item with words: a group's syllable or a mark
        this.lastSyllable = null; // the last group with a syllable
        this.previous = null;
        this.right = x;
        // Gaps of each kind met so far.
        this.words = 0;
        this.neumes = 0;
        this.syllables = 0;
    }

    Placer.prototype.save = function () {
        return [this.noteFront, this.textFront, this.lastText, this.lastSyllable, this.previous,
            this.right, this.words, this.neumes, this.syllables];
    };

    Placer.prototype.restore = function (saved) {
        this.noteFront = saved[0];
        this.textFront = saved[1];
        this.lastText = saved[2];
        this.lastSyllable = saved[3];
        this.previous = saved[4];
        this.right = saved[5];
        this.words = saved[6];
        this.neumes = saved[7];
        this.syllables = saved[8];
    };

    Placer.prototype.add = function (item) {
        var e = this.engraver;
        var s = this.s;
        var st = this.stretch;
        var prev = this.previous;
        var lyricSize = e.geometry.lyricSize;
        var afterSign = prev && (prev.type === 'bar' || prev.type === 'clef');
        var at;
        var extra;
        if (item.type === 'bar' || item.type === 'clef') {
            extra = prev ? st.word / 2 : 0;
            this.words += prev ? 0.5 : 0;
            at = this.noteFront + (prev ? 0.7 * s * this.spacing : 0) + extra;
            // A bar stands after the words it ends.
            if (item.type === 'bar' && this.lastSyllable)
                at = Math.max(at, this.lastSyllable.textRight - 0.6 * s + extra);
            item.x = at;
            item.textLeft = item.textRight = null;
            this.noteFront = at + item.notesWidth;
        } else if (item.type === 'mark') {
            // A word of its own: a space before it and after it, stretched as the others.
            extra = st.word;
            this.words += 1;
            item.textLeft = this.textFront + e.spaceWidth + extra;
            item.textRight = item.textLeft + item.textWidth;
            item.x = item.textLeft;
            item.notesWidth = 0;
            this.textFront = item.textRight;
            this.lastText = item;
        } else {
            var hasText = item.textWidth > 0;
            var syllable = item.syllable;
            var continues = !!(syllable && syllable.continuation);
            var sameWord = !!(hasText && this.lastText && this.lastText === this.lastSyllable &&
                this.lastSyllable.syllable.hyphenAfter);
            var gap;
            if (!prev) {
                gap = 0;
                extra = 0;
            } else if (afterSign) {
                gap = 0.7;
                extra = st.word / 2;
                this.words += 0.5;
            } else if (continues) {
                gap = 0.5; // the next neume of a melisma split over groups
                extra = st.neume;
                this.neumes += 1;
            } else if (sameWord) {
                gap = 0.8;
                extra = st.syllable;
                this.syllables += 1;
            } else {
                gap = item.notes.length ? 1.0 : 0.5;
                extra = st.word;
                this.words += 1;
            }
            var inner = st.neume;
            this.neumes += item.layout.stretchable;
            var centre = item.layout.firstNoteCentre + item.layout.firstNoteGaps * inner;
            at = this.noteFront + gap * s * this.spacing + extra;
            if (hasText) {
                var textGap = this.lastText ? (sameWord ? 0 : e.spaceWidth) : 0;
                var needed = this.textFront + textGap + extra -
                    (centre - item.textWidth / 2 - item.prefixWidth);
                at = Math.max(at, needed);
                if (sameWord) {
                    // Parted syllables of one word get a hyphen between them, with room.
                    var gapNow = at + centre - item.textWidth / 2 - this.textFront;
                    var room = e.hyphenWidth + 0.04 * lyricSize;
                    if (gapNow > 0.05 * lyricSize && gapNow < room)
                        at += room - gapNow;
                }
            }
            item.x = at;
            item.neumeExtra = inner;
            item.notesWidth = item.layout.width + item.layout.stretchable * inner;
            this.noteFront = at + item.notesWidth;
            if (hasText) {
                item.textLeft = at + centre - item.textWidth / 2;
                item.textRight = item.textLeft + item.textWidth;
                this.textFront = item.textRight;
                this.lastText = item;
                this.lastSyllable = item;
            } else {
                item.textLeft = item.textRight = null;
            }
        }
        this.previous = item;
        this.right = Math.max(this.right, extent(item));
    };

    // Places items[from..to) (all of them by default); the placer tells how far they reach.
    Engraver.prototype.place = function (items, row, stretch, from, to) {
        var placer = new Placer(this, row.x0, stretch, row.textStart);
        var end = to === undefined ? items.length : to;
        for (var i = from || 0; i < end; ++i)
            placer.add(items[i]);
        return placer;
    };

    // The right end of what an item draws.
    function extent(item) {
        var right = item.x + (item.notesWidth || 0);
        if (item.textRight !== null && item.textRight !== undefined)
            right = Math.max(right, item.textRight);
        return right;
    }

    // The right end of what placed items draw.
    function rowRight(items) {
        var right = 0;
        for (var i = 0; i < items.length; ++i)
            right = Math.max(right, extent(items[i]));
        return right;
    }

    // Where a row begins: its staff, its clef, its first note and its first word.
    Engraver.prototype.rowFrame = function (clef, showClef, indent) {
        var s = this.geometry.s;
        var staffStart = this.margin + indent;
        var clefX = staffStart + 0.12 * s;
        var x0 = !showClef || !clef.explicit ? staffStart + 0.5 * s :
            clefX + this.clefWidth(clef) + 0.75 * s;
        return { staffStart: staffStart, clefX: clefX, x0: x0, textStart: staffStart };
    };

    Engraver.prototype.breakRows = function (body, clef, hideRepeatClef, initial) {
        var g = this.geometry;
        var s = g.s;
        var rows = [];
        var custosRoom = 0.35 * s + g.custosWidth() + 0.1 * s;
        var limit = this.width - this.margin;
        var start = 0;
        var current = clef;
        while (start < body.length || rows.length === 0) {
            var showClef = rows.length === 0 || !hideRepeatClef;
            var frame = this.rowFrame(current, showClef,
                rows.length === 0 && initial ? initial.indent : 0);
            var end = start;
            var forced = false;
            // Take items while they fit, their gaps closed up as far as they may (leaving room
            // for the custos).
            var placer = new Placer(this, frame.x0, this.tightest(), frame.textStart);
            while (end < body.length) {
                if (body[end].type === 'break') {
                    forced = true;
                    break;
                }
                var saved = placer.save();
                placer.add(body[end]);
                var room = end === body.length - 1 ? limit : limit - custosRoom;
                if (placer.right > room && end > start) {
                    // A bar or a mark that still fits the row stays with what it ends.
                    if ((body[end].type === 'bar' || body[end].type === 'mark') &&
                        placer.right <= limit)
                        ++end;
                    else
                        placer.restore(saved);
                    break;
                }
                ++end;
            }
            // Else a mark goes to the next row with the syllable before it.
            if (end < body.length && body[end].type === 'mark' && end - 1 > start)
                end -= 1;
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
                    this.place(body, frame, this.tightest(), start, wordEnd).right >
                        0.8 * (limit - custosRoom))
                    back = wordEnd;
                if (back > start)
                    end = back;
            }
            if (end <= start && start < body.length && body[start].type !== 'break')
                end = start + 1; // an item wider than the row still gets one of its own
            var rowItems = body.slice(start, end);
            var isLast = end >= body.length || (body[end].type === 'break' &&
                end + 1 >= body.length);
            var row = { items: rowItems, clef: current, showClef: showClef, frame: frame,
                x0: frame.x0, textStart: frame.textStart, last: isLast, forced: forced,
                stretch: NO_STRETCH };
            this.place(rowItems, row, NO_STRETCH);
            rows.push(row);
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
        // Justify the rows that a lack of room ended; the others close up only if they must.
        // Every row but the last leaves room for its custos.
        for (r = 0; r < rows.length; ++r) {
            var justified = rows[r];
            var last = r === rows.length - 1;
            if (justified.items.length < 2)
                continue;
            this.justify(justified, last ? limit : limit - custosRoom, !last && !justified.forced);
        }
        return rows;
    };

    // Brings the row's right end to `target`: a row that reaches beyond it closes up its gaps
    // as far as they may; a short one (when `widen`) widens them, the gaps between words first
    // and foremost, those between the neumes of a melisma less; a row of one word spreads its
    // syllables.
    Engraver.prototype.justify = function (row, target, widen) {
        var self = this;
        var natural = this.place(row.items, row, NO_STRETCH);
        if (natural.right === target || (natural.right < target && !widen))
            return;
        var shrinking = natural.right > target;
        var spread = shrinking || natural.words + natural.neumes > 0 ?
            function (u) { return new Stretch(u, NEUME_SHARE * u, 0); } :
            function (u) { return new Stretch(0, 0, u); };
        function right(u) {
            return self.place(row.items, row, spread(u)).right;
        }
        var low;
        var high;
        if (shrinking) {
            low = this.tightest().word;
            high = 0;
        } else {
            low = 0;
            // Enough even for a row whose one gap takes the least share.
            high = (target - natural.right) / 0.3;
        }
        if (right(high) <= target) {
            low = high;
        } else if (right(low) > target) {
            high = low; // as close as it may be
        } else {
            for (var i = 0; i < 30 && high - low > 0.01; ++i) {
                var middle = (low + high) / 2;
                if (right(middle) <= target)
                    low = middle;
                else
                    high = middle;
            }
        }
        row.stretch = spread(low);
        this.place(row.items, row, row.stretch);
    };

    // Whether a row ending before body[index] would cut a word.
    Engraver.prototype.splitsWord = function (body, index) {
        for (var i = index - 1; i >= 0; --i) {
            var item = body[i];
            if (item.type === 'bar' || item.type === 'break' || item.type === 'mark')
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
    // Drawing one row: its shapes and texts, and how high and low its ink reaches

    Engraver.prototype.drawRow = function (row, lastRow, initial) {
        var g = this.geometry;
        var s = g.s;
        var shapes = [];
        var texts = [];
        var frame = row.frame;
        var i;

        if (row.showClef && row.clef.explicit)
            this.drawClef(row.clef, frame.clefX, shapes);

        var right = frame.staffStart;
        for (i = 0; i < row.items.length; ++i) {
            var item = row.items[i];
            if (item.type === 'bar') {
                Array.prototype.push.apply(shapes, g.bar(item.kind, item.x));
            } else if (item.type === 'clef') {
                this.drawClef(item.clef, item.x, shapes);
            } else if (item.type === 'group') {
                for (var c = 0; c < item.layout.components.length; ++c)
                    g.drawComponent(item.layout.components[c], item.x, item.neumeExtra, shapes);
            }
            if (item.type !== 'mark')
                right = Math.max(right, item.x + item.notesWidth);
        }

        // A full row's staff runs its width and ends with the custos; a row cut short by a
        // break ends its staff after the custos; the last row ends with the chant.
        var staffEnd;
        var textEnd = rowRight(row.items);
        var hasCustos = !lastRow && row.custos !== null && row.custos !== undefined;
        if (!lastRow && !row.forced) {
            staffEnd = this.width - this.margin;
        } else {
            var lastItem = row.items.length ? row.items[row.items.length - 1] : null;
            staffEnd = lastItem && lastItem.type === 'bar' && lastItem.kind === 'double' ?
                right : Math.max(right + 0.6 * s, textEnd);
            if (hasCustos)
                staffEnd = Math.max(right + 0.35 * s, textEnd) + g.custosWidth() + 0.1 * s;
            staffEnd = Math.max(staffEnd, frame.staffStart + 2 * s);
        }
        if (hasCustos) {
            Array.prototype.push.apply(shapes, g.custos(row.custos, staffEnd - 0.1 * s -
                g.custosWidth()));
        }
        var staff = [];
        for (var line = 0; line < 4; ++line) {
            var ly = g.y(3 + 2 * line);
            staff.push({ d: rect(frame.staffStart, ly - g.staffLine / 2, staffEnd,
                ly + g.staffLine / 2) });
        }

        // Lyrics: close under the staff, on one line for the whole row, as a chant book sets
        // them. The line clears a note on the bottom staff line; ink that reaches lower where
        // words stand (a note below the staff, a stem, a low clef or sign) moves the row's
        // words down to clear it.
        var capital = 0.76 * g.lyricSize;
        var capTop = this.plainBaseline() - capital;
        var spans = this.textSpans(row);
        var inkTop = g.y(9) - g.staffLine / 2;
        var inkBottom = g.bottom() + g.staffLine / 2;
        for (i = 0; i < shapes.length; ++i) {
            var box = shapeBox(shapes[i]);
            if (!box)
                continue;
            inkTop = Math.min(inkTop, box.top);
            inkBottom = Math.max(inkBottom, box.bottom);
            if (overlapsAny(box, spans))
                capTop = Math.max(capTop, box.bottom + 0.2 * s);
        }
        var baseline = capTop + capital;
        var previous = null;
        for (i = 0; i < row.items.length; ++i) {
            var it = row.items[i];
            if (it.type === 'mark') {
                texts.push(this.lyric.svg([{ text: it.text, scale: 1 }], it.textLeft, baseline,
                    'start'));
                previous = null;
                continue;
            }
            if (it.type !== 'group' || !(it.textWidth > 0))
                continue;
            var centreX = it.textLeft + it.textWidth / 2;
            texts.push(this.lyric.svg(it.pieces, centreX, baseline, 'middle'));
            if (it.syllable.prefix)
                texts.push(this.lyric.svg([{ text: it.syllable.prefix, scale: 1 }],
                    it.textLeft - it.prefixWidth, baseline, 'start'));
            if (previous && previous.syllable.hyphenAfter) {
                var gap = it.textLeft - it.prefixWidth - previous.textRight;
                if (gap > 0.05 * g.lyricSize)
                    texts.push(this.lyric.svg([{ text: '-', scale: 1 }], previous.textRight +
                        gap / 2, baseline, 'middle'));
            }
            previous = it;
        }
        // A word that goes on in the next row ends this one with a hyphen.
        if (!lastRow && previous && previous.syllable.hyphenAfter)
            texts.push(this.lyric.svg([{ text: '-', scale: 1 }], previous.textRight +
                0.08 * g.lyricSize, baseline, 'start'));
        if (initial) {
            texts.push(this.lyric.svg([{ text: initial.text, scale: 1 }], this.margin,
                this.plainBaseline(), 'start', initial.size));
            // A capital's ink, with room for an accent over it.
            inkTop = Math.min(inkTop, this.plainBaseline() - initial.capital - 0.08 * initial.size);
        }

        // A full row is as wide as asked; the last row (and one cut short by a break) only as
        // wide as what it holds, so that centring places it by its staff.
        var width = lastRow || row.forced ?
            Math.min(this.width, Math.max(staffEnd, textEnd) + this.margin) : this.width;
        return { shapes: staff.concat(shapes), texts: texts, width: width, top: inkTop,
            bottom: Math.max(inkBottom, baseline + 0.3 * g.lyricSize) };
    };

    // One drawn row as SVG, its view box running from `top` to `bottom`.
    Engraver.prototype.rowSvg = function (drawn, top, bottom) {
        var svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 ' + n(top) + ' ' +
            n(drawn.width) + ' ' + n(bottom - top) + '">';
        for (var i = 0; i < drawn.shapes.length; ++i) {
            var shape = drawn.shapes[i];
            if (shape.circle)
                svg += '<circle cx="' + n(shape.cx) + '" cy="' + n(shape.cy) + '" r="' +
                    n(shape.r) + '"/>';
            else
                svg += '<path d="' + shape.d + '"' + (shape.evenOdd ? ' fill-rule="evenodd"' : '') +
                    '/>';
        }
        return svg + drawn.texts.join('') + '</svg>';
    };

    // Where a row's words stand, left to right: each syllable with its sign before it and the
    // hyphen room after it, and the marks.
    Engraver.prototype.textSpans = function (row) {
        var spans = [];
        var hyphen = this.hyphenWidth + 0.2 * this.geometry.lyricSize;
        for (var i = 0; i < row.items.length; ++i) {
            var it = row.items[i];
            if (it.type === 'mark') {
                spans.push({ left: it.textLeft, right: it.textRight });
                continue;
            }
            if (it.type !== 'group' || !(it.textWidth > 0))
                continue;
            spans.push({ left: it.textLeft - it.prefixWidth, right: it.textRight +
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
            var fx = x + g.clefWidth(clef.kind) + 0.2 * g.s;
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

    return { render: render, version: '1.1' };
})();

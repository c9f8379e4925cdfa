// ---- the files ----
// Folders come from the daemon's enumdir and each entry's size and time from
// its getfileinfo, both run by the daemon as the session's user. What no daemon
// method tells (the text of a file, which entries are links and where they
// lead, entries whose names are not UTF-8 and so cannot be named to the
// daemon) is read by admin-as-user after it has become that user.
var kEntriesPerPage = 200;
var kReplacementBytes = '\xef\xbf\xbd';  // U+FFFD: what the daemon makes of bytes that are not UTF-8

function pathProblem(lang, raw) {
    if (raw.indexOf('\0') >= 0) return T(lang, 260);
    if (raw.length > 4096) return T(lang, 261);
    return '';
}

// The path as a line of links, one per folder on the way.
function pathLine(lang, path, last) {
    var html = '<p class="path" id="path">' + esc(T(lang, 33)) + ': <a href="/event://browse/">/</a>';
    var parts = path.split('/').filter(function (p) { return p !== ''; }), sofar = '';
    parts.forEach(function (p, i) {
        sofar += '/' + p;
        var shown = esc(shownName(p));
        html += i === parts.length - 1 && last === 'file' ? shown
                                                          : '<a href="/event://browse' + urlPath(sofar) + '">' + shown + '</a>';
        if (i < parts.length - 1) html += '/';
    });
    return html + '</p>';
}

function linkTo(path, folder) { return '/event://' + (folder ? 'browse' : 'view') + urlPath(path); }

// The entries of a folder: {entries: [{name, folder, link, leads, cannotName, size, modified}], note} or {problem}.
function folderEntries(s, folder) {
    var lang = languageOf(s);
    var answer = daemonCallOne('enumdir', s.login.token, folder);
    if (!tokenStillValid(s, answer)) return {problem: T(lang, 148)};
    if (answer[0] === '403') return {problem: T(lang, 35).replace('%1', shownName(folder)) + ' ' +
                                              T(lang, 264).replace('%1', shownName(s.login.user))};
    if (answer[0] === '404') return {problem: T(lang, 265).replace('%1', shownName(folder))};
    if (answer[0] !== '200') return {problem: daemonProblem(lang, answer) || T(lang, 266).replace('%1', statusWords(lang, answer[0]))};
    var entries = [], byName = {};
    for (var i = 1; i + 1 < answer.length; i += 2) {
        if (answer[i + 1] === '.' || answer[i + 1] === '..') continue;
        var entry = {name: answer[i + 1], folder: answer[i] === '0'};
        entries.push(entry);
        byName[entry.name] = entry;
    }
    var special = asUser(s, 'entries', folder), note = '';
    if (special.fields[0] === 'entries') {
        var unnamed = [];
        special.lines.forEach(function (line) {
            var name = line[1], kind = line[2], leads = line[6];
            if (textOfBytes(name) === null) {
                unnamed.push({name: name, folder: kind === 'd' || leads === 'folder', cannotName: true,
                              size: kind === 'f' ? parseInt(line[3], 10) : -1, modified: parseInt(line[4], 10),
                              link: kind === 'l' ? line[5] : null, leads: leads});
            } else if (byName[name]) {
                byName[name].link = line[5];
                byName[name].leads = leads;
            }
        });
        if (unnamed.length > 0)
            entries = entries.filter(function (e) { return e.name.indexOf(kReplacementBytes) < 0 || e.link; }).concat(unnamed);
    } else {
        note = T(lang, 267).replace('%1', special.fields[1] || special.fields[0]);
    }
    entries.sort(function (a, b) {
        return a.folder !== b.folder ? (a.folder ? -1 : 1) : a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
    });
    return {entries: entries, note: note};
}

function timeText(fields) {
    var two = function (n) { return (n.length < 2 ? '0' : '') + n; };
    return fields[0] + '-' + two(fields[1]) + '-' + two(fields[2]) + ' ' + two(fields[3]) + ':' + two(fields[4]);
}
function epochText(seconds) {
    var d = new Date(seconds * 1000);
    return timeText([d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes()].map(String));
}

// One page of a folder, with the size and time of each entry on it.
function listing(s, folder, page) {
    var lang = languageOf(s);
    var problem = pathProblem(lang, folder);
    if (problem) return errorBox(problem);
    folder = normalPath(folder);
    var head = pathLine(lang, folder, 'folder');
    var found = folderEntries(s, folder);
    if (found.problem) return head + errorBox(found.problem);
    var pageCount = Math.max(1, Math.ceil(found.entries.length / kEntriesPerPage));
    page = Math.min(Math.max(0, page || 0), pageCount - 1);
    var shown = found.entries.slice(page * kEntriesPerPage, (page + 1) * kEntriesPerPage);
    var asked = shown.filter(function (e) { return !e.cannotName && !e.folder; });
    var facts = asked.length > 0 ? daemonCall(asked.map(function (e) { return ['getfileinfo', s.login.token, join(folder, e.name)]; })) : [];
    asked.forEach(function (e, i) { e.facts = facts[i]; });
    var html = head + (found.note ? noticeBox(found.note) : '');
    html += pager(lang, found.entries.length, page, pageCount, function (n) { return '/event://browsepage/' + n + urlPath(folder); });
    html += '<div class="wide"><table class="list" id="listing"><tr><th>' + esc(T(lang, 30)) + '</th><th>' +
            esc(T(lang, 31)) + '</th><th>' + esc(T(lang, 32)) + '</th></tr>';
    if (folder !== '/')
        html += '<tr><td><a class="dir" href="' + linkTo(parentOf(folder), true) + '">..</a></td><td></td><td></td></tr>';
    shown.forEach(function (e) {
        var path = join(folder, e.name);
        var name = esc(shownName(e.name)) + (e.folder ? '/' : '');
        var cls = e.link ? 'link' : e.folder ? 'dir' : 'file';
        var cell = '<a class="' + cls + '" href="' + linkTo(path, e.folder) + '">' + name + '</a>';
        if (e.link) cell += ' <span class="target">&rarr; ' + esc(shownName(e.link)) + '</span>' +
                            (e.leads === 'missing' || e.leads === 'loop' || e.leads === 'denied'
                                 ? ' <span class="state">(' + esc(T(lang, {missing: 268, loop: 269, denied: 270}[e.leads])) + ')</span>' : '');
        if (e.cannotName) cell += ' <span class="state">(' + esc(T(lang, 271)) + ')</span>';
        var size = '', time = '';
        if (e.facts && e.facts[0] === '200' && e.facts[1] === '1') {
            size = esc(bytes(parseFloat(e.facts[2]), lang));
            time = esc(timeText(e.facts.slice(3)));
        } else if (e.facts && e.facts[0] === '403') {
            size = '<span class="state">' + esc(T(lang, 272)) + '</span>';
        } else if (e.cannotName && !e.folder) {
            size = esc(bytes(e.size, lang));
            time = esc(epochText(e.modified));
        } else if (e.facts && e.facts[0] !== '200' && !e.link) {
            size = '<span class="state">' + esc(daemonProblem(lang, e.facts) ? '?' : statusWords(lang, e.facts[0])) + '</span>';
        }
        html += '<tr><td>' + cell + '</td><td class="n">' + size + '</td><td>' + time + '</td></tr>';
    });
    return html + '</table></div>';
}

// Links to the pages of a long list; nothing for a list of one page.
function pager(lang, count, page, pageCount, urlOf) {
    if (pageCount <= 1) return '';
    var first = page * kEntriesPerPage + 1, last = Math.min(count, (page + 1) * kEntriesPerPage);
    var html = '<p class="pager" id="pager">' + esc(T(lang, 273).replace('%1', first).replace('%2', last).replace('%3', count));
    if (page > 0) html += ' <a href="' + urlOf(page - 1) + '" id="previous">' + esc(T(lang, 274)) + '</a>';
    if (page < pageCount - 1) html += ' <a href="' + urlOf(page + 1) + '" id="next">' + esc(T(lang, 275)) + '</a>';
    return html + '</p>';
}

// The text view: one page of the file, read as the session's user.
function viewing(s, path, offset) {
    var lang = languageOf(s);
    var problem = pathProblem(lang, path);
    if (problem) return errorBox(problem);
    path = normalPath(path);
    var head = pathLine(lang, path, 'file');
    var shown = shownName(path);
    if (textOfBytes(path) !== null) {
        var facts = daemonCallOne('getfileinfo', s.login.token, path);
        if (!tokenStillValid(s, facts)) return head + errorBox(T(lang, 148));
        if (facts[0] === '200' && facts[1] === '0') return listing(s, path, 0);
        if (facts[0] === '403') return head + errorBox(T(lang, 38).replace('%1', shown) + ' ' +
                                                       T(lang, 264).replace('%1', shownName(s.login.user)));
        var trouble = daemonProblem(lang, facts);
        if (trouble) return head + errorBox(trouble);
    }
    var page = asUser(s, 'read', path, String(offset || 0));
    var kind = page.fields[0];
    if (kind === 'folder') return listing(s, path, 0);
    var boxes = {
        empty: function () { return offset > 0 ? noticeBox(T(lang, 276)) : noticeBox(T(lang, 277).replace('%1', shown)); },
        binary: function () { return errorBox(T(lang, 37).replace('%1', shown)); },
        special: function () { return errorBox(T(lang, 40).replace('%1', shown)); },
        denied: function () { return errorBox(T(lang, 38).replace('%1', shown) + ' ' + T(lang, 264).replace('%1', shownName(s.login.user))); },
        missing: function () { return errorBox(T(lang, 36).replace('%1', shown)); },
        loop: function () { return errorBox(T(lang, 262).replace('%1', shown)); },
        refused: function () { return errorBox(T(lang, 263).replace('%1', shownName(s.login.user)).replace('%2', page.fields[1] || '')); }
    };
    if (kind !== 'text') return head + (boxes[kind] ? boxes[kind]() : errorBox(T(lang, 278).replace('%1', page.fields[1] || kind)));
    var start = parseFloat(page.fields[1]), next = parseFloat(page.fields[2]), size = parseFloat(page.fields[3]);
    var text = page.rest < page.blob.size ? page.blob.toString(page.rest) : '';
    var end = next > 0 ? next : start + (page.blob.size - page.rest);
    // the starts of the pages seen before, so that the way back is the way in
    var starts = s.viewStarts && s.viewStarts.path === path ? s.viewStarts.list : [];
    starts = starts.filter(function (o) { return o < start; });
    s.viewStarts = {path: path, list: starts.concat([start])};
    var nav = '';
    if (start > 0 || next > 0) {
        nav = '<p class="pager" id="pager">' + esc(T(lang, 279).replace('%1', String(start)).replace('%2', String(end))
                                                   .replace('%3', size > 0 ? bytes(size, lang) : T(lang, 280)));
        if (start > 0) nav += ' <a id="first" href="/event://viewpage/0' + urlPath(path) + '">' + esc(T(lang, 281)) + '</a>';
        if (starts.length > 0)
            nav += ' <a id="previous" href="/event://viewpage/' + starts[starts.length - 1] + urlPath(path) + '">' + esc(T(lang, 274)) + '</a>';
        if (next > 0) nav += ' <a id="next" href="/event://viewpage/' + next + urlPath(path) + '">' + esc(T(lang, 275)) + '</a>';
        nav += '</p>';
    }
    return head + nav + '<pre id="text">' + esc(text) + '</pre>' + nav.replace(/ id="[a-z]+"/g, '');
}

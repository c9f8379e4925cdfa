// ---- registered applications ----
// The daemon starts and stops only the programs registered in its apps file
// (beside its CA in its misc folder): three lines per program, its path, its
// digest and its keyword. No daemon method lists them, so the file is read
// here; starting and stopping go through the daemon as the session's user.
function registeredApps(lang) {
    if (!daemonCa) return {problem: T(lang, 149)};
    var file = daemonCa.replace(/[^\/]*$/, '') + 'apps';
    if (!new FileClass().exists(file)) return {apps: []};
    var text = readText(file);
    if (text === null) return {problem: T(lang, 220).replace('%1', file)};
    // paths and keywords as bytes, like every name the daemon hands over
    var lines = utf8Bytes(text).split('\n'), apps = [];
    for (var i = 0; i + 1 < lines.length && lines[i] !== ''; i += 3)
        apps.push({path: lines[i], keyword: lines[i + 2] || ''});
    return {apps: apps};
}

// The processes of a program, as far as the list shows them: the kernel
// names a process by the first 15 bytes of its program's file name.
function processesOf(app, list) {
    var name = baseName(app.path).substr(0, 15);
    return list.filter(function (p) { return p.name === name; });
}

function applicationsTable(s) {
    var lang = languageOf(s);
    var found = registeredApps(lang);
    if (found.problem) return errorBox(found.problem);
    if (found.apps.length === 0) return noticeBox(T(lang, 221));
    var processes = processList(s);
    var html = processes.problem ? errorBox(processes.problem) : '';
    html += '<div class="wide"><table class="list" id="applications"><tr><th>' + esc(T(lang, 222)) + '</th><th>' +
            esc(T(lang, 223)) + '</th><th>' + esc(T(lang, 224)) + '</th><th></th></tr>';
    found.apps.forEach(function (app) {
        var running = processes.list ? processesOf(app, processes.list) : [];
        var stops = running.map(function (p) {
            return '<a class="button" href="/event://confirmstop/' + p.pid + '">' + esc(T(lang, 225).replace('%1', p.pid)) + '</a>';
        }).join(' ');
        html += '<tr><td>' + esc(shownName(app.keyword)) + '</td><td><code>' + esc(shownName(app.path)) + '</code></td><td>' +
                (stops || esc(T(lang, 226))) + '</td><td><a class="button" href="/event://confirmstart' + urlPath(app.path) + '">' +
                esc(T(lang, 227)) + '</a></td></tr>';
    });
    return html + '</table></div><p class="note">' + esc(T(lang, 228)) + '</p>';
}

// A start or a stop is asked for by a link, confirmed on a page of its own and
// done only by that page's POST.
function confirmStart(s) {
    var lang = languageOf(s);
    var found = registeredApps(lang);
    var path = normalPath(pathOfArguments(Array.prototype.slice.call(arguments, 1)));
    var app = (found.apps || []).filter(function (a) { return a.path === path; })[0];
    if (!app) {
        s.outcome = {kind: 'error', text: found.problem || T(lang, 229)};
        return pages.applications;
    }
    s.confirm = {action: 'start', app: app, back: pages.applications};
    return pages.confirm;
}

function confirmStop(s, pid) {
    var lang = languageOf(s);
    if (!/^[0-9]+$/.test(pid || '')) {
        s.outcome = {kind: 'error', text: T(lang, 229)};
        return pages.applications;
    }
    s.confirm = {action: 'stop', pid: pid, back: pages.applications};
    return pages.confirm;
}

function confirmation(s) {
    var lang = languageOf(s), c = s.confirm;
    if (!c) return noticeBox(T(lang, 230));
    var form = function (action, question, fields) {
        return '<form method="POST" action="/event://' + action + '" class="confirm" id="confirm"><p>' + esc(question) +
               '</p>' + fields + '<button type="submit" name="confirm" value="~yes">' + esc(T(lang, 231)) +
               '</button> <a href="' + c.back + '">' + esc(T(lang, 232)) + '</a></form>';
    };
    if (c.action === 'start')
        return form('startapp', T(lang, 233).replace('%1', shownName(c.app.path)),
                    '<label>' + esc(T(lang, 234)) + ' <input type="text" name="arguments" size="40"></label><p class="note">' +
                    esc(T(lang, 235)) + '</p>');
    if (c.action === 'stop') return form('stopapp', T(lang, 236).replace('%1', c.pid), '');
    if (c.action === 'quit') return form('quit', T(lang, 61), '');
    return noticeBox(T(lang, 230));
}

// The confirmed action, when the request is the confirmation's POST.
function takeConfirmed(s, action) {
    var c = s.confirm;
    if (!c || c.action !== action || formText(s, 'confirm') !== 'yes') return null;
    s.confirm = null;
    return c;
}

function startApp(s) {
    var lang = languageOf(s), c = takeConfirmed(s, 'start');
    if (!c) {
        s.outcome = {kind: 'error', text: T(lang, 237)};
        return pages.applications;
    }
    var words = (formText(s, 'arguments') || '').split(/[ \t]+/).filter(function (w) { return w !== ''; });
    // mode 0: the answer comes as soon as the program has been started
    var answer = daemonCall([['execproc', s.login.token, '0', c.app.keyword || c.app.path].concat(words)])[0];
    if (!tokenStillValid(s, answer)) return pages.login;
    s.outcome = outcomeOf(lang, answer, T(lang, 238).replace('%1', shownName(c.app.path)), {
        '403': T(lang, 239), '500': T(lang, 240)});
    return pages.applications;
}

function stopApp(s) {
    var lang = languageOf(s), c = takeConfirmed(s, 'stop');
    if (!c) {
        s.outcome = {kind: 'error', text: T(lang, 237)};
        return pages.applications;
    }
    var answer = daemonCallOne('killproc', s.login.token, c.pid);
    if (!tokenStillValid(s, answer)) return pages.login;
    s.outcome = outcomeOf(lang, answer, T(lang, 241).replace('%1', c.pid), {
        '403': T(lang, 242), '408': T(lang, 243), '500': T(lang, 244)});
    return pages.applications;
}

// What the daemon answered, in words, with its status.
function outcomeOf(lang, answer, success, meanings) {
    var problem = daemonProblem(lang, answer);
    if (problem) return {kind: 'error', text: problem};
    if (answer[0] === '200') return {kind: 'info', text: success + ' (' + statusWords(lang, '200') + ')'};
    return {kind: 'error', text: (meanings[answer[0]] || T(lang, 198)) + ' (' + statusWords(lang, answer[0]) + ')'};
}

function outcome(s) {
    var shown = s.outcome;
    s.outcome = null;
    if (!shown) return '';
    return '<div class="' + (shown.kind === 'error' ? 'error' : 'notice') + '" id="outcome">' + esc(shown.text) + '</div>';
}

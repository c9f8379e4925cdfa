// ---- the machine ----
// Load, memory and the file systems' space need no rights and are read here;
// the system and the processes come from the daemon, as the user sees them.
var machine = {host: '', load: [], uptime: 0, memory: {}, mounts: [], at: ''};

// The /proc files report no size, so they are read through cat.
function sample() {
    var text = run('cat', '/proc/sys/kernel/hostname', '/proc/loadavg', '/proc/uptime', '/proc/meminfo', '/proc/mounts');
    if (text === null) return;
    var lines = text.split('\n');
    machine.host = lines[0].trim();
    machine.load = lines[1].split(' ').slice(0, 3);
    machine.uptime = parseFloat(lines[2]);
    machine.memory = {};
    machine.mounts = [];
    var seen = {};
    for (var i = 3; i < lines.length; i++) {
        var m = /^(\w+):\s+(\d+) kB/.exec(lines[i]);
        if (m) { machine.memory[m[1]] = parseInt(m[2], 10) * 1024; continue; }
        var f = lines[i].split(' ');
        if (f.length < 4 || f[0].charAt(0) !== '/' && ['tmpfs', 'overlay'].indexOf(f[2]) < 0) continue;
        var where = f[1].replace(/\\040/g, ' ');
        if (seen[where] || /^\/(proc|sys|dev|run)(\/|$)/.test(where) && where !== '/run') continue;
        var total = OSUnix.getDiskTotal(where);
        if (!(total > 0)) continue;
        seen[where] = true;
        machine.mounts.push({where: where, type: f[2], total: total, free: OSUnix.getDiskFree(where)});
    }
    machine.at = new Date().toTimeString().substr(0, 8);
}

// The Timer samples every two seconds while a page asks, and also ends the
// configuration grants of logins the daemon has forgotten. It ticks in short
// steps because stopping it waits for the step under way, and the application
// should end at once when asked.
var lastAsked = 0, lastSampled = 0, lastSwept = 0;
var sampler = new Timer('REPEAT', 250, 'tick');
sampler.listen('tick', function () {
    var now = new Date().getTime();
    if (now - lastSwept > 10000) {
        lastSwept = now;
        sweepConfigGrants(now);
    }
    if (now - lastAsked > 10000 || now - lastSampled < 2000) return;
    lastSampled = now;
    sample();
});
sample();
lastSampled = new Date().getTime();

// The daemon's whichos, kept once it answered: the system does not change.
var whichos = null;
function systemFacts(lang) {
    if (!whichos) {
        var answer = daemonCallOne('whichos');
        if (answer[0] !== '200') return {system: daemonProblem(lang, answer) || T(lang, 180).replace('%1', answer[0]), kernel: ''};
        whichos = answer;
    }
    var kind = whichos[1], name = whichos[6];
    var release = function (major, minor) { return major === '0' && minor === '0' ? '' : ' ' + major + '.' + minor; };
    var system = kind === '2' ? T(lang, 181) + release(whichos[2], whichos[3]) : kind === '4' ? T(lang, 182) : T(lang, 183);
    return {system: system, kernel: name + release(whichos[4], whichos[5])};
}

function figures(lang) {
    var now = new Date().getTime();
    lastAsked = now;
    // the first figures after a rest are taken now, not left from before it
    if (now - lastSampled > 2500) {
        lastSampled = now;
        sample();
    }
    var up = Math.floor(machine.uptime), days = Math.floor(up / 86400);
    var uptime = (days ? days + ' d ' : '') + Math.floor(up % 86400 / 3600) + ' h ' + Math.floor(up % 3600 / 60) + ' min';
    var mem = machine.memory, used = mem.MemTotal - (mem.MemAvailable || mem.MemFree || 0);
    var html = '<table class="facts">' +
        '<tr><th>' + esc(T(lang, 10)) + '</th><td id="host">' + esc(machine.host) + '</td></tr>' +
        '<tr><th>' + esc(T(lang, 13)) + '</th><td id="load">' + esc(machine.load.map(function (v) { return decimal(v, lang); }).join(' ')) + '</td></tr>' +
        '<tr><th>' + esc(T(lang, 14)) + '</th><td>' + esc(uptime) + '</td></tr>' +
        '<tr><th>' + esc(T(lang, 15)) + '</th><td>' + esc(bytes(used, lang) + ' / ' + bytes(mem.MemTotal, lang)) + '</td></tr>' +
        '</table><h2>' + esc(T(lang, 16)) + '</h2><div class="wide"><table class="list" id="disks"><tr><th>' +
        esc(T(lang, 17)) + '</th><th>' + esc(T(lang, 18)) + '</th><th>' + esc(T(lang, 19)) + '</th><th>' +
        esc(T(lang, 20)) + '</th><th>' + esc(T(lang, 21)) + '</th></tr>';
    machine.mounts.forEach(function (m) {
        var share = m.total > 0 ? Math.round(100 * (m.total - m.free) / m.total) : 0;
        html += '<tr><td>' + esc(m.where) + '</td><td>' + esc(m.type) + '</td><td class="n">' + esc(bytes(m.total, lang)) +
                '</td><td class="n">' + esc(bytes(m.free, lang)) + '</td><td><span class="bar"><span style="width:' + share +
                '%"></span></span> ' + share + ' %</td></tr>';
    });
    return html + '</table></div><p class="note">' + esc(T(lang, 22)) + ' <span id="sampled">' + esc(machine.at) +
           '</span></p>';
}

function systemTable(lang) {
    var facts = systemFacts(lang);
    return '<table class="facts" id="system"><tr><th>' + esc(T(lang, 12)) + '</th><td id="os">' + esc(facts.system) +
           '</td></tr><tr><th>' + esc(T(lang, 11)) + '</th><td id="kernel">' + esc(facts.kernel) + '</td></tr></table>' +
           '<p class="note">' + esc(T(lang, 184)) + '</p>';
}

// The daemon's process list for the session's user: [{pid, zombie, name}], or
// {problem} when it gave none.
function processList(s) {
    var lang = languageOf(s);
    var answer = daemonCallOne('enumproc', s.login.token);
    if (!tokenStillValid(s, answer)) return {problem: T(lang, 148), expired: true};
    if (answer[0] !== '200')
        return {problem: daemonProblem(lang, answer) || T(lang, 185).replace('%1', statusWords(lang, answer[0]))};
    var list = [];
    for (var i = 1; i + 2 < answer.length; i += 3)
        list.push({pid: parseInt(answer[i], 10), zombie: answer[i + 1] === '1', name: answer[i + 2]});
    list.sort(function (a, b) { return a.pid - b.pid; });
    return {list: list};
}

function processTable(s) {
    var lang = languageOf(s);
    var found = processList(s);
    if (found.problem) return errorBox(found.problem);
    var html = '<p>' + esc(T(lang, 186).replace('%1', String(found.list.length)).replace('%2', shownName(s.login.user))) +
               '</p><div class="wide"><table class="list" id="processes"><tr><th>' + esc(T(lang, 187)) + '</th><th>' +
               esc(T(lang, 30)) + '</th><th>' + esc(T(lang, 188)) + '</th></tr>';
    found.list.forEach(function (p) {
        html += '<tr><td class="n">' + p.pid + '</td><td>' + esc(shownName(p.name)) + '</td><td>' +
                (p.zombie ? esc(T(lang, 189)) : '') + '</td></tr>';
    });
    return html + '</table></div>';
}

// What a status of the daemon means, in words.
function statusWords(lang, status) {
    var words = {'200': 190, '400': 191, '401': 192, '403': 193, '404': 194, '405': 195, '408': 196, '500': 197};
    return status + ' ' + (words[status] ? T(lang, words[status]) : T(lang, 198));
}

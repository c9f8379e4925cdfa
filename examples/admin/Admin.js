// Admin: the administration application of a proxy machine. It serves its
// pages with the WebServer component on the host's own address: the machine
// (host, kernel, load, file systems, sampled by a Timer while a page asks),
// a file browser, and the proxy's configuration pages, which are the
// configuration programs themselves, run as mapped programs through the
// launcher admin-cgi. Texts come from the catalogues messages/*.xml; the
// language travels with the browser session.
//
//   rez Admin.radiz [--port N] [--conf kovproxy.conf] [--work FOLDER]
//                   [--launcher admin-cgi] [--programs FOLDER] [--edition N]
//
// Without --conf the application edits a demonstration copy (with an
// included file) that it makes in its work folder on first start.
var Console = include('Console');
var Process = include('Process');
var FileClass = include('File');
var Directory = include('Directory');
var OSUnix = include('OSUnix');
var Timer = include('Timer');
var Messages = include('Messages');
include('Blob');
include('WebServer');

function say() {
    for (var i = 0; i < arguments.length; i++) Console.print(String(arguments[i]));
    Console.print('\n');
}

// ---- command line ----
var options = {port: 8090, conf: '', work: '', launcher: '', programs: '/opt/kov/quendil/cgi-bin', edition: 4};
(function () {
    var n = CurrentWorkspace.numCmdLineArgs();
    for (var i = 0; i < n; i++) {
        var arg = CurrentWorkspace.getCmdLineArg(i);
        var value = i + 1 < n ? CurrentWorkspace.getCmdLineArg(i + 1) : null;
        var name = arg.replace(/^--/, '');
        if (arg.indexOf('--') === 0 && name in options && value !== null) {
            options[name] = value;
            i++;
        } else if (/^[0-9]+$/.test(arg)) {
            options.port = arg;
        } else {
            say('admin: unknown argument ', arg);
            say('usage: rez Admin.radiz [--port N] [--conf FILE] [--work FOLDER] [--launcher PROGRAM] ',
                '[--programs FOLDER] [--edition N]');
            CurrentWorkspace.exit(2);
        }
    }
    options.port = parseInt(options.port, 10);
    if (!(options.port > 0 && options.port < 65536)) {
        say('admin: the port must be a number from 1 to 65535');
        CurrentWorkspace.exit(2);
    }
})();

var cwd = Directory.getCurrentDirectory() || '/';
function absolute(path) { return path.charAt(0) === '/' ? path : cwd.replace(/\/$/, '') + '/' + path; }
var work = absolute(options.work || 'admin-work');

// ---- files ----
function readText(path) {
    var f = new FileClass();
    if (!f.open(path, FileClass.READ)) return null;
    var blob = f.read();
    f.close();
    if (blob === null) return '';
    if (blob === -1) return null;
    return blob.toString();
}

function writeText(path, text) {
    var f = new FileClass();
    if (!f.open(path, FileClass.CREATE_WRITE)) return false;
    var ok = text.length === 0 || f.write(text);
    f.close();
    return ok;
}

function makeFolder(path) {
    var d = new Directory();
    return d.directoryExists(path) || d.createDirectory(path);
}

// Runs a program without a shell; its output as text, or null.
function run(program) {
    var p = new Process();
    var out = work + '/run.out';
    if (!p.setSilentOutputFile(out)) return null;
    if (!p.spawnSilent.apply(p, Array.prototype.slice.call(arguments))) return null;
    p.wait();
    return readText(out);
}

// Names that came through a URL: the server decodes %xx into one character
// per byte, so UTF-8 names arrive as bytes.
function fromUrlBytes(text) {
    try { return decodeURIComponent(escape(text)); } catch (e) { return text; }
}
function urlPath(path) { return path.split('/').map(encodeURIComponent).join('/'); }
function esc(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
        .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}
// German figures write the decimal comma
var decimalMarks = {en: '.', de: ','};
function decimal(text, lang) { return String(text).replace('.', decimalMarks[lang] || '.'); }
function bytes(n, lang) {
    if (n < 0) return '?';
    var units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'], u = 0;
    while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
    return decimal(u === 0 ? String(n) : n.toFixed(1), lang) + ' ' + units[u];
}

// ---- work folder, catalogues, configuration ----
if (!makeFolder(work) || !makeFolder(work + '/cgi-bin') || !makeFolder(work + '/server-root')) {
    say('admin: cannot make the work folder ', work);
    CurrentWorkspace.exit(1);
}

var packageRoot = '';
CurrentWorkspace.vfs.getDirEntries('vfs://').forEach(function (r) {
    if (CurrentWorkspace.vfs.entryIsDir('vfs://' + r + '/pages')) packageRoot = 'vfs://' + r;
});
var catalogues = {};
['en', 'de'].forEach(function (lang) {
    catalogues[lang] = new Messages();
    if (!catalogues[lang].loadFile(packageRoot + '/messages/' + lang + '.xml'))
        say('admin: the catalogue ', lang, ' did not load');
});
function languageOf(s) { return s && catalogues[s.lang] ? s.lang : 'en'; }
// message n in the session's language, in English when that has none
function T(lang, n) {
    var id = 'AUTO' + n;
    return catalogues[lang].getString(id, catalogues.en.getString(id, '@' + n));
}

var demonstration = options.conf === '';
var confPath = demonstration ? work + '/kovproxy.conf' : absolute(options.conf);
if (demonstration && !new FileClass().exists(confPath)) {
    var included = work + '/kovproxy-caching.conf';
    writeText(included, '# Caching settings of the demonstration, included by kovproxy.conf\n' +
                        'Caching       On\nUserID        nobody\nGroupID       nobody\n');
    writeText(confPath, '# Demonstration configuration of the administration application\n' +
                        'ServerRoot    ' + work + '/server-root\n' +
                        'HostName      proxy.example\nPort          8080\nDNS-Lookup    Off\n' +
                        'PacFilePath   ' + work + '/pac\n' +
                        'ConfigFile    ' + included + '\n');
    // the SOCKS pages edit socks.conf beside the configuration, the PAC pages their folder
    writeText(work + '/socks.conf', '# SOCKS rules of the demonstration\ndirect 127.0.0.0 255.0.0.0\n');
    makeFolder(work + '/pac');
}

// the launcher's settings and its links, one per page and program
var launcher = options.launcher ? absolute(options.launcher) : '';
// The programs speak the language of their locale, which the launcher sets
// from launch.conf: the language of the session that last opened the
// configuration page. The file is replaced whole (a new file moved over it),
// so a launcher starting meanwhile reads the old settings or the new ones.
var locales = {en: 'en_US.UTF-8', de: 'de_DE.UTF-8'};
var launchLanguage = '';
function setLaunchLanguage(lang) {
    if (lang === launchLanguage) return;
    var conf = work + '/cgi-bin/launch.conf';
    var text = 'PROGRAMS=' + absolute(options.programs) + '\nRULE_FILE=' + confPath + '\nSERVER_ROOT=' + work +
               '/server-root\nPACKAGE_TYPE=' + options.edition + '\nLOCALE=' + locales[lang] + '\n';
    if (writeText(conf + '.new', text) && run('mv', '-f', conf + '.new', conf) !== null &&
        !new FileClass().exists(conf + '.new'))
        launchLanguage = lang;
    else say('admin: cannot write ', conf, '; the configuration pages keep their language');
}
setLaunchLanguage('en');
if (launcher === '' || run(launcher, '--links', work + '/cgi-bin') === null ||
    !new Directory().directoryExists(work + '/cgi-bin/serverconfig')) {
    say('admin: the launcher ', launcher || '(none given)', ' did not make its links; the configuration pages stay empty');
}

// ---- the machine ----
var machine = {host: '', kernel: OSUnix.version, system: '', load: [], uptime: 0, memory: {}, mounts: [], at: ''};
(function () {
    var uname = run('uname', '-s', '-m');
    var release = readText('/etc/os-release') || '';
    var pretty = /^PRETTY_NAME="?([^"\n]*)"?/m.exec(release);
    machine.system = (pretty ? pretty[1] : (OSUnix.isRedHat ? 'Red Hat' : OSUnix.isSuSE ? 'SuSE' : 'Linux')) +
                     (uname ? ' (' + uname.trim() + ')' : '');
})();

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

// The Timer samples every two seconds while a page asks, and rests when nobody
// has asked for a while. It ticks in short steps because stopping it waits for
// the step under way, and the application should end at once when asked.
var lastAsked = 0, lastSampled = 0;
var sampler = new Timer('REPEAT', 250, 'sample');
sampler.listen('sample', function () {
    var now = new Date().getTime();
    if (now - lastAsked > 10000) { sampler.stop(); return; }
    if (now - lastSampled < 2000) return;
    lastSampled = now;
    sample();
});
sample();

function figures(lang) {
    var wasAsked = lastAsked;
    lastAsked = new Date().getTime();
    if (lastAsked - wasAsked > 10000) sampler.restart();
    var up = Math.floor(machine.uptime), days = Math.floor(up / 86400);
    var uptime = (days ? days + ' d ' : '') + Math.floor(up % 86400 / 3600) + ' h ' + Math.floor(up % 3600 / 60) + ' min';
    var mem = machine.memory, used = mem.MemTotal - (mem.MemAvailable || mem.MemFree || 0);
    var html = '<table class="facts">' +
        '<tr><th>' + esc(T(lang, 10)) + '</th><td id="host">' + esc(machine.host) + '</td></tr>' +
        '<tr><th>' + esc(T(lang, 11)) + '</th><td id="kernel">' + esc(machine.kernel) + '</td></tr>' +
        '<tr><th>' + esc(T(lang, 12)) + '</th><td>' + esc(machine.system) + '</td></tr>' +
        '<tr><th>' + esc(T(lang, 13)) + '</th><td id="load">' + esc(machine.load.map(function (v) { return decimal(v, lang); }).join(' ')) + '</td></tr>' +
        '<tr><th>' + esc(T(lang, 14)) + '</th><td>' + esc(uptime) + '</td></tr>' +
        '<tr><th>' + esc(T(lang, 15)) + '</th><td>' + esc(bytes(used, lang) + ' / ' + bytes(mem.MemTotal, lang)) + '</td></tr>' +
        '</table><h2>' + esc(T(lang, 16)) + '</h2><table class="list" id="disks"><tr><th>' + esc(T(lang, 17)) +
        '</th><th>' + esc(T(lang, 18)) + '</th><th>' + esc(T(lang, 19)) + '</th><th>' + esc(T(lang, 20)) +
        '</th><th>' + esc(T(lang, 21)) + '</th></tr>';
    machine.mounts.forEach(function (m) {
        var share = m.total > 0 ? Math.round(100 * (m.total - m.free) / m.total) : 0;
        html += '<tr><td>' + esc(m.where) + '</td><td>' + esc(m.type) + '</td><td class="n">' + esc(bytes(m.total, lang)) +
                '</td><td class="n">' + esc(bytes(m.free, lang)) + '</td><td><span class="bar"><span style="width:' + share +
                '%"></span></span> ' + share + ' %</td></tr>';
    });
    return html + '</table><p class="note">' + esc(T(lang, 22)) + ' <span id="sampled">' + esc(machine.at) +
           '</span></p>';
}

// ---- the files ----
function parentOf(path) { return path === '/' ? '/' : path.replace(/\/[^\/]*$/, '') || '/'; }
function join(folder, name) { return folder.replace(/\/$/, '') + '/' + name; }
function errorBox(text) { return '<div class="error">' + esc(text) + '</div>'; }

function listing(lang, folder) {
    var d = new Directory();
    var head = '<p class="path">' + esc(T(lang, 33)) + ': ';
    var parts = folder.split('/').filter(function (p) { return p !== ''; }), sofar = '';
    head += '<a href="/event://browse/">/</a>';
    parts.forEach(function (p, i) {
        sofar += '/' + p;
        head += '<a href="/event://browse' + urlPath(sofar) + '">' + esc(p) + '</a>' + (i < parts.length - 1 ? '/' : '');
    });
    head += '</p>';
    if (!d.directoryExists(folder)) return head + errorBox(T(lang, 36).replace('%1', folder));
    if (!d.enumerate(folder)) return head + errorBox(T(lang, 35).replace('%1', folder));
    var times = {};
    (run('find', folder, '-mindepth', '1', '-maxdepth', '1', '-printf', '%f\\t%TY-%Tm-%Td %TH:%TM\\n') || '')
        .split('\n').forEach(function (line) {
            var tab = line.indexOf('\t');
            if (tab > 0) times[line.substr(0, tab)] = line.substr(tab + 1);
        });
    var entries = [];
    for (var i = 0; i < d.numEntries; i++) {
        var name = d.getEntry(i);
        if (name === null || name === '.' || name === '..') continue;
        entries.push({name: name, file: d.isEntryAFile(i)});
    }
    entries.sort(function (a, b) { return a.file !== b.file ? (a.file ? 1 : -1) : a.name < b.name ? -1 : a.name > b.name ? 1 : 0; });
    var html = head + '<table class="list" id="listing"><tr><th>' + esc(T(lang, 30)) + '</th><th>' + esc(T(lang, 31)) +
               '</th><th>' + esc(T(lang, 32)) + '</th></tr>';
    if (folder !== '/')
        html += '<tr><td><a class="dir" href="/event://browse' + urlPath(parentOf(folder)) + '">..</a></td><td></td><td></td></tr>';
    entries.forEach(function (e) {
        var path = join(folder, e.name);
        html += '<tr><td><a class="' + (e.file ? 'file' : 'dir') + '" href="/event://' + (e.file ? 'view' : 'browse') +
                urlPath(path) + '">' + esc(e.name) + (e.file ? '' : '/') + '</a></td><td class="n">' +
                (e.file ? esc(bytes(OSUnix.getFileSize(path), lang)) : '') + '</td><td>' + esc(times[e.name] || '') + '</td></tr>';
    });
    return html + '</table>';
}

var kShownBytes = 262144;
function viewing(lang, path) {
    var head = '<p class="path"><a href="/event://browse' + urlPath(parentOf(path)) + '">' + esc(parentOf(path)) +
               '</a> &rsaquo; ' + esc(path.replace(/.*\//, '')) + '</p>';
    if (new Directory().directoryExists(path)) return listing(lang, path);
    var f = new FileClass();
    if (!f.exists(path)) return head + errorBox(T(lang, 36).replace('%1', path));
    // a pipe or a terminal would block the application in its read, a device never end
    var kind = run('find', path, '-maxdepth', '0', '-printf', '%Y');
    if (kind !== null && kind !== 'f') return head + errorBox(T(lang, 40).replace('%1', path));
    if (!f.open(path, FileClass.READ)) return head + errorBox(T(lang, 38).replace('%1', path));
    var size = f.size;
    var blob = f.read(kShownBytes);
    f.close();
    if (blob === -1) return head + errorBox(T(lang, 38).replace('%1', path));
    if (blob !== null && blob.find(0) >= 0) return head + errorBox(T(lang, 37).replace('%1', path));
    var text = blob === null ? '' : blob.toString();
    var note = size > kShownBytes ? '<p class="note">' + esc(T(lang, 39).replace('%1', bytes(kShownBytes, lang))) + '</p>' : '';
    return head + note + '<pre id="text">' + esc(text) + '</pre>';
}

// ---- the configuration ----
function confState(lang) {
    var f = new FileClass();
    var html = '<p>' + esc(T(lang, 50)) + ': <code id="conf">' + esc(confPath) + '</code>' +
               (demonstration ? ' (' + esc(T(lang, 57)) + ')' : '') + '</p>';
    if (!f.exists(confPath)) return html + errorBox(T(lang, 55).replace('%1', confPath));
    if (!f.isReadable(confPath)) return html + errorBox(T(lang, 56).replace('%1', confPath));
    var rw = new FileClass();
    if (!rw.open(confPath, FileClass.READ_WRITE)) return html + errorBox(T(lang, 58).replace('%1', confPath));
    rw.close();
    return html;
}

// ---- the web server ----
var web = new WebServer();
web.map('/', packageRoot + '/pages');
web.mapBin('/cgi-bin/serverconfig', work + '/cgi-bin/serverconfig');
web.mapBin('/cgi-bin/proxyconfig', work + '/cgi-bin/proxyconfig');
web.mapBin('/cgi-bin/helppages', work + '/cgi-bin/helppages');
['browse', 'view', 'lang', 'quit'].forEach(function (name) { web.map('/' + name, 'event://' + name); });
// the session travels in the links of the pages and of the events that lead to pages
['html', '^/$', '^/event://browse', '^/event://view', '^/event://lang'].forEach(function (p) { web.enableSessions(p); });

// Texts: the session's language first, English for whatever is left.
web.onLoad('\\.html$', function (s, text) {
    var lang = languageOf(s);
    if (lang === 'en') return text;
    return text.replace(/@([0-9]+)/g, function (all, n) {
        var found = catalogues[lang].getString('AUTO' + parseInt(n, 10), '');
        return found !== '' ? found : all;
    });
});
web.onLoad('\\.html$', catalogues.en);

var pages = {index: '/index.html', files: '/files.html', view: '/view.html', proxy: '/proxy.html'};

web.listen('menu', function (s, current) {
    var lang = languageOf(s);
    var item = function (page, n) {
        return '<a' + (page === current ? ' class="on"' : '') + ' href="' + pages[page] + '">' + esc(T(lang, n)) + '</a>';
    };
    var other = current in pages ? current : 'index';
    return '<nav class="menu"><span class="title">' + esc(T(lang, 2)) + '</span>' + item('index', 3) +
           item('files', 4) + item('proxy', 5) + '<span class="lang">' +
           '<a' + (lang === 'en' ? ' class="on"' : '') + ' href="/event://lang/en/' + other + '">English</a>' +
           '<a' + (lang === 'de' ? ' class="on"' : '') + ' href="/event://lang/de/' + other + '">Deutsch</a></span>' +
           '<a class="quit" href="/event://quit">' + esc(T(lang, 6)) + '</a></nav>';
});
web.listen('lang', function (s, lang, page) {
    if (catalogues[lang]) s.lang = lang;
    return pages[page] || pages.index;
});
web.listen('figures', function (s, lang) {
    var html = figures(catalogues[lang] ? lang : languageOf(s));
    return lang ? '<html>' + html + '</html>' : html;
});
web.listen('browse', function (s) {
    var parts = Array.prototype.slice.call(arguments, 1).map(fromUrlBytes).filter(function (p) { return p !== ''; });
    s.folder = '/' + parts.join('/');
    return pages.files;
});
web.listen('listing', function (s) { return listing(languageOf(s), s.folder || cwd.replace(/(.)\/$/, '$1')); });
web.listen('view', function (s) {
    s.file = '/' + Array.prototype.slice.call(arguments, 1).map(fromUrlBytes).filter(function (p) { return p !== ''; }).join('/');
    return pages.view;
});
web.listen('viewing', function (s) { return viewing(languageOf(s), s.file || '/'); });
web.listen('confstate', function (s) {
    setLaunchLanguage(languageOf(s));
    return confState(languageOf(s));
});
web.listen('quit', function (s) {
    CurrentWorkspace.postQuitEvent(0);
    var lang = languageOf(s);
    return '<html><head><meta charset="utf-8"><title>' + esc(T(lang, 2)) + '</title></head><body><h1>' +
           esc(T(lang, 60)) + '</h1></body></html>';
});

if (!web.startListening(options.port)) {
    say('admin: cannot listen on port ', options.port, ' of this host (is it in use?)');
    CurrentWorkspace.exit(1);
}
// the server listens on the first address of the host's name
var hostAddress = ((run('getent', 'ahostsv4', machine.host) || '').split(/\s+/)[0]) || machine.host;
say('Administration of ', machine.host, ' at http://', hostAddress, ':', options.port, '/');
say('  work folder ', work, ', configuration ', confPath, demonstration ? ' (demonstration copy)' : '');

var code = CurrentWorkspace.dispatchEvents();
sampler.stop();
web.stopListening();
say('admin: stopped');

// Admin: the administration application of a proxy machine. It serves its
// pages with the WebServer component over HTTPS on the host's own address and
// logs its users in through the administration daemon drunamd, which also does
// their file and process work as them: the machine (host, load, memory and
// file systems sampled by a Timer while a page asks; the system and the
// processes from the daemon), the registered applications, a file browser,
// and the proxy's configuration pages for administrators, which are the
// configuration programs themselves, run as mapped programs through the
// launcher admin-cgi. Texts come from the catalogues messages/*.xml; the
// language and the login travel with the browser session.
//
//   rez Admin.radiz [--port N] [--conf kovproxy.conf] [--work FOLDER]
//                   [--launcher admin-cgi] [--programs FOLDER] [--edition N]
//                   [--daemon-ca ca.pem] [--daemon-call daemon-call]
//                   [--as-user admin-as-user] [--stop-key FILE] [--plain]
//
// Without --conf the application edits a demonstration copy (with an
// included file) that it makes in its work folder on first start. The script
// is put together from the files of script/ in the order CMakeLists.txt names.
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
var options = {port: 8090, conf: '', work: '', launcher: '', programs: '/opt/kov/quendil/cgi-bin', edition: 4,
               'daemon-ca': '', 'daemon-call': '', 'as-user': '', 'stop-key': ''};
var plainHttp = false;
(function () {
    var n = CurrentWorkspace.numCmdLineArgs();
    for (var i = 0; i < n; i++) {
        var arg = CurrentWorkspace.getCmdLineArg(i);
        var value = i + 1 < n ? CurrentWorkspace.getCmdLineArg(i + 1) : null;
        var name = arg.replace(/^--/, '');
        if (arg === '--plain') {
            plainHttp = true;
        } else if (arg.indexOf('--') === 0 && name in options && value !== null) {
            options[name] = value;
            i++;
        } else if (/^[0-9]+$/.test(arg)) {
            options.port = arg;
        } else {
            say('admin: unknown argument ', arg);
            say('usage: rez Admin.radiz [--port N] [--conf FILE] [--work FOLDER] [--launcher PROGRAM] ',
                '[--programs FOLDER] [--edition N] [--daemon-ca FILE] [--daemon-call PROGRAM] [--as-user PROGRAM] ',
                '[--stop-key FILE] [--plain]');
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
function absolute(path) { return path === '' || path.charAt(0) === '/' ? path : cwd.replace(/\/$/, '') + '/' + path; }
var work = absolute(options.work || 'admin-work');
var launcher = options.launcher ? absolute(options.launcher) : '';
// the helper programs lie beside the launcher unless named
function besideLauncher(given, name) {
    if (given) return absolute(given);
    return launcher ? launcher.replace(/[^\/]*$/, '') + name : '';
}
var daemonCallProgram = besideLauncher(options['daemon-call'], 'daemon-call');
var asUserProgram = besideLauncher(options['as-user'], 'admin-as-user');
var daemonCa = absolute(options['daemon-ca']);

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

function readBlob(path) {
    var f = new FileClass();
    if (!f.open(path, FileClass.READ)) return null;
    var blob = f.read();
    f.close();
    return blob === -1 ? null : blob;
}

// New files are made for the owner alone (the host's file service makes them 0600).
function writeText(path, text) {
    var f = new FileClass();
    if (!f.open(path, FileClass.CREATE_WRITE)) return false;
    var ok = text.length === 0 || f.write(text);
    f.close();
    return ok;
}

function removeFile(path) { new FileClass().deleteFile(path); }

function makeFolder(path) {
    var d = new Directory();
    return d.directoryExists(path) || d.createDirectory(path);
}

// Runs a program without a shell, its output going to the file; the output as
// text (or as a Blob with asBlob), or null when the program did not run.
function runInto(outFile, asBlob, program) {
    var p = new Process();
    if (!p.setSilentOutputFile(outFile)) return null;
    if (!p.spawnSilent.apply(p, Array.prototype.slice.call(arguments, 2))) return null;
    p.wait();
    return asBlob ? readBlob(outFile) : readText(outFile);
}
function run(program) {
    return runInto.apply(null, [work + '/run.out', false].concat(Array.prototype.slice.call(arguments)));
}

// Sixteen bytes of the kernel's random numbers as 32 hexadecimal digits.
function randomHex() {
    var text = run('od', '-An', '-N16', '-tx1', '/dev/urandom') || '';
    var hex = text.replace(/[^0-9a-f]/g, '');
    return hex.length === 32 ? hex : '';
}

// ---- texts ----
function esc(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
        .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}
// German figures write the decimal comma
var decimalMarks = {en: '.', de: ','};
function decimal(text, lang) { return String(text).replace('.', decimalMarks[lang] || '.'); }
function bytes(n, lang) {
    if (!(n >= 0)) return '?';
    var units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'], u = 0;
    while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
    return decimal(u === 0 ? String(n) : n.toFixed(1), lang) + ' ' + units[u];
}
function errorBox(text) { return '<div class="error">' + esc(text) + '</div>'; }
function noticeBox(text) { return '<div class="notice">' + esc(text) + '</div>'; }

// Paths and names travel here as byte strings, one character per byte, as
// the web server hands the bytes of URLs over and as file names are: names
// that are not UTF-8 stay exact. Texts for people are decoded from them.
function utf8Bytes(text) { return unescape(encodeURIComponent(text)); }
function textOfBytes(raw) { try { return decodeURIComponent(escape(raw)); } catch (e) { return null; } }
// The name as a person reads it: bytes that are not UTF-8 as \xNN.
function shownName(raw) {
    var text = textOfBytes(raw);
    if (text !== null) return text;
    return raw.replace(/[\x80-\xff]/g, function (c) { return '\\x' + c.charCodeAt(0).toString(16).toUpperCase(); });
}
function hexByte(c) { var h = c.charCodeAt(0).toString(16).toUpperCase(); return (h.length < 2 ? '0' : '') + h; }
// The escapes of the helpers' lines: '%', control bytes and bytes from 0x7F as %XX.
function escapeField(raw) { return raw.replace(/[\x00-\x1f\x7f-\xff%]/g, function (c) { return '%' + hexByte(c); }); }
function unescapeField(text) {
    return text.replace(/%([0-9A-Fa-f]{2})/g, function (all, h) { return String.fromCharCode(parseInt(h, 16)); });
}

// A path in a link: each byte outside the plain ones as %XX, which the web
// server decodes; '\' and '?' (which the server would take for a separator
// and a query) and '~' itself as ~XX, which only this application decodes.
function urlPath(raw) {
    return raw.replace(/[^A-Za-z0-9._\-\/]/g, function (c) {
        return (c === '\\' || c === '?' || c === '~' ? '~' : '%') + hexByte(c);
    });
}
function pathOfArguments(args) {
    var joined = Array.prototype.slice.call(args).join('/');
    return joined.replace(/~([0-9A-Fa-f]{2})/g, function (all, h) { return String.fromCharCode(parseInt(h, 16)); });
}
// The path with "." and ".." resolved and empty steps dropped, as its line shows it.
function normalPath(raw) {
    var parts = [];
    raw.split('/').forEach(function (p) {
        if (p === '' || p === '.') return;
        if (p === '..') parts.pop();
        else parts.push(p);
    });
    return '/' + parts.join('/');
}
function parentOf(path) { return path === '/' ? '/' : path.replace(/\/[^\/]*$/, '') || '/'; }
function join(folder, name) { return folder.replace(/\/$/, '') + '/' + name; }
function baseName(path) { return path.replace(/.*\//, ''); }

// A posted text field. The pages' forms send their texts behind a "~" (their
// script adds it to what people type), because the web server turns a value
// of digits into a number and "true" into a boolean; without it the value is
// taken as the server made it.
function formText(s, name) {
    var form = s && s.currentForm;
    if (!form || !(name in form) || form[name] === null || form[name] === undefined) return null;
    var value = form[name];
    if (typeof value === 'string') return value.charAt(0) === '~' ? value.substr(1) : value;
    return String(value);
}

// ---- the work folder ----
if (!makeFolder(work) || !makeFolder(work + '/cgi-bin') || !makeFolder(work + '/server-root') ||
    !makeFolder(work + '/private')) {
    say('admin: cannot make the work folder ', work);
    CurrentWorkspace.exit(1);
}

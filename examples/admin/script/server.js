// ---- catalogues ----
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

makeDemonstration();
makeLauncherLinks();

// The key that lets the start script end the application without a login.
var stopKey = options['stop-key'] ? (readText(absolute(options['stop-key'])) || '').trim() : '';

// ---- the web server ----
var web = new WebServer();
var pages = {index: '/index.html', files: '/files.html', view: '/view.html', proxy: '/proxy.html',
             applications: '/applications.html', login: '/login.html', confirm: '/confirm.html', quit: '/quit.html'};
var menuPages = ['index', 'applications', 'files', 'proxy'];
web.map('/', packageRoot + '/pages');
// the configuration programs are reached only through an administrator's grant
web.map('/cgi-bin', 'event://configelsewhere');
['browse', 'browsepage', 'view', 'viewpage', 'lang', 'login', 'logout', 'keepalive', 'confirmstart', 'confirmstop',
 'startapp', 'stopapp', 'quit', 'stop'].forEach(function (name) { web.map('/' + name, 'event://' + name); });
// the session travels in the links of the pages and of the events that lead to pages
['html', '^/$', '^/event://'].forEach(function (p) { web.enableSessions(p); });

// The gate first: a page that needs a login or an administrator is replaced
// before anything of it runs. Then the session's language, English for
// whatever is left.
web.onLoad('\\.html$', function (s, text) { return gate(s, text); });
web.onLoad('proxy\\.html$', function (s, text) { return configPage(s, text); });
web.onLoad('\\.html$', function (s, text) {
    var lang = languageOf(s);
    if (lang === 'en') return text;
    return text.replace(/@([0-9]+)/g, function (all, n) {
        var found = catalogues[lang].getString('AUTO' + parseInt(n, 10), '');
        return found !== '' ? found : all;
    });
});
web.onLoad('\\.html$', catalogues.en);

web.listen('menu', function (s, current) {
    var lang = languageOf(s);
    if (!loggedIn(s)) return '';
    var menuNames = {index: 3, applications: 7, files: 4, proxy: 5};
    var item = function (page) {
        return '<a' + (page === current ? ' class="on"' : '') + ' href="' + pages[page] + '">' + esc(T(lang, menuNames[page])) + '</a>';
    };
    var other = menuPages.indexOf(current) >= 0 ? current : 'index';
    return '<nav class="menu"><span class="title">' + esc(T(lang, 2)) + '</span><span class="items">' +
           menuPages.filter(function (p) { return p !== 'proxy' || s.login.admin; }).map(item).join('') +
           '</span><span class="lang"><a' + (lang === 'en' ? ' class="on"' : '') + ' href="/event://lang/en/' + other +
           '">English</a><a' + (lang === 'de' ? ' class="on"' : '') + ' href="/event://lang/de/' + other +
           '">Deutsch</a></span><span class="user" id="user">' + esc(T(lang, 9).replace('%1', shownName(s.login.user))) +
           (s.login.admin ? ' (' + esc(T(lang, 62)) + ')' : '') + '</span><a class="logout" href="/event://logout">' +
           esc(T(lang, 8)) + '</a>' + (s.login.admin ? '<a class="quit" href="' + pages.quit + '">' + esc(T(lang, 6)) + '</a>' : '') +
           '</nav>';
});
web.listen('lang', function (s, lang, page) {
    if (catalogues[lang]) s.lang = lang;
    return pages[page] || pages.index;
});
web.listen('login', login);
web.listen('logout', logout);
web.listen('notice', notice);
web.listen('loginform', loginForm);
// what the pages' script asks every minute; it shows the login page unless the answer is "kept"
web.listen('keepalive', function (s) {
    if (!loggedIn(s) || !refreshLogin(s, false) || !s.login) return '<html>logged-out</html>';
    var problem = s.notice;
    s.notice = null;
    return '<html>' + (problem ? 'unreachable' : 'kept') + '</html>';
});
listenLoggedIn('figures', function (s, lang) {
    var html = figures(catalogues[lang] ? lang : languageOf(s));
    return lang ? '<html>' + html + '</html>' : html;
});
listenLoggedIn('system', function (s) { return systemTable(languageOf(s)); });
listenLoggedIn('processes', processTable);
listenLoggedIn('applications', applicationsTable);
listenLoggedIn('outcome', outcome);
listenLoggedIn('confirmstart', confirmStart);
listenLoggedIn('confirmstop', confirmStop);
listenLoggedIn('confirmation', confirmation);
listenLoggedIn('startapp', startApp);
listenLoggedIn('stopapp', stopApp);
listenLoggedIn('browse', function (s) {
    s.folder = pathOfArguments(Array.prototype.slice.call(arguments, 1));
    s.folderPage = 0;
    return pages.files;
});
listenLoggedIn('browsepage', function (s, page) {
    s.folder = pathOfArguments(Array.prototype.slice.call(arguments, 2));
    s.folderPage = parseInt(page, 10) || 0;
    return pages.files;
});
listenLoggedIn('listing', function (s) {
    return listing(s, s.folder !== undefined ? s.folder : utf8Bytes(cwd), s.folderPage || 0);
});
listenLoggedIn('view', function (s) {
    s.file = pathOfArguments(Array.prototype.slice.call(arguments, 1));
    s.fileOffset = 0;
    return pages.view;
});
listenLoggedIn('viewpage', function (s, offset) {
    s.file = pathOfArguments(Array.prototype.slice.call(arguments, 2));
    s.fileOffset = /^[0-9]+$/.test(offset || '') ? parseFloat(offset) : 0;
    return pages.view;
});
listenLoggedIn('viewing', function (s) { return viewing(s, s.file || '/', s.fileOffset || 0); });
listenLoggedIn('confstate', function (s) {
    var lang = languageOf(s);
    if (!s.login.admin) return errorBox(T(lang, 303));
    setLaunchLanguage(lang);
    return confState(lang);
});
listenLoggedIn('configelsewhere', function (s) {
    var lang = languageOf(s);
    s.outcome = {kind: 'info', text: T(lang, 304)};
    return pages.proxy;
});

// Quit: for an administrator, by the confirmation's POST.
listenLoggedIn('quitconfirm', function (s) {
    s.confirm = {action: 'quit', back: pages.index};
    return confirmation(s);
});
listenLoggedIn('quit', function (s) {
    var lang = languageOf(s);
    if (!takeConfirmed(s, 'quit') || !refreshLogin(s, true) || !s.login || !s.login.admin) {
        s.outcome = {kind: 'error', text: T(lang, 63)};
        return pages.index;
    }
    CurrentWorkspace.postQuitEvent(0);
    return endedPage(lang);
});
// The start script's way to end the application: the key it wrote for it.
web.listen('stop', function (s) {
    if (!stopKey || formText(s, 'key') !== stopKey) return '<html>' + esc(T(languageOf(s), 63)) + '</html>';
    CurrentWorkspace.postQuitEvent(0);
    return endedPage(languageOf(s));
});
function endedPage(lang) {
    return '<html><head><meta charset="utf-8"><title>' + esc(T(lang, 2)) + '</title></head><body><h1>' +
           esc(T(lang, 60)) + '</h1></body></html>';
}

// ---- HTTPS ----
// The server's own key ring, made on the first start: a self-signed
// certificate for this host's name and address in a PKCS#12 ring whose random
// password lies beside it, both for the owner alone.
// the first IPv4 address of the host's name, where the server listens
// (getent's ahostsv4 finds none in a network with no address but loopback)
var hostAddress = (/^([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)\s/m.exec(run('getent', 'ahosts', machine.host) || '') || [])[1] || machine.host;
var https = {folder: work + '/https'};
https.ring = https.folder + '/ring.p12';
https.password = https.folder + '/ring.pass';
https.certificate = https.folder + '/certificate.pem';
function makeKeyRing() {
    var f = new FileClass();
    if (f.exists(https.ring) && f.exists(https.password) && f.exists(https.certificate)) return '';
    var password = randomHex();
    if (!makeFolder(https.folder) || !password || !writeText(https.password, password + '\n')) return 'no password for the key ring';
    var key = https.folder + '/key.pem';
    var said = run('openssl', 'req', '-x509', '-newkey', 'rsa:3072', '-nodes', '-sha256', '-days', '3650', '-subj',
                   '/CN=' + machine.host, '-addext', 'subjectAltName=DNS:' + machine.host + ',IP:' + hostAddress,
                   '-keyout', key, '-out', https.certificate);
    if (said !== null && f.exists(key))
        said = run('openssl', 'pkcs12', '-export', '-name', 'admin', '-in', https.certificate, '-inkey', key,
                   '-passout', 'file:' + https.password, '-out', https.ring);
    removeFile(key);
    return f.exists(https.ring) ? '' : 'openssl did not make the key ring: ' + (said || 'it did not run');
}

if (plainHttp && !/^127\./.test(hostAddress)) {
    say('admin: --plain serves the password in the clear, so only on a loopback address; ', machine.host,
        ' is ', hostAddress);
    CurrentWorkspace.exit(2);
}
var listening = false;
if (plainHttp) {
    listening = web.startListening(options.port);
} else {
    var ringProblem = makeKeyRing();
    var ringPassword = (readText(https.password) || '').trim();
    if (ringProblem || !web.enableSSL(https.ring, ringPassword, 'admin')) {
        say('admin: HTTPS cannot start: ', ringProblem || 'the key ring ' + https.ring + ' does not open');
        CurrentWorkspace.exit(1);
    }
    ringPassword = '';
    listening = web.startListeningSSL(options.port);
}
if (!listening) {
    say('admin: cannot listen on port ', options.port, ' of this host (is it in use?)');
    CurrentWorkspace.exit(1);
}
say('Administration of ', machine.host, ' at ', plainHttp ? 'http' : 'https', '://', hostAddress, ':', options.port, '/');
say('  log in with an account of this machine; ', plainHttp ? 'plain HTTP (loopback only)'
                                                             : 'its certificate is ' + https.certificate);
say('  work folder ', work, ', configuration ', confPath, demonstration ? ' (demonstration copy)' : '');

var code = CurrentWorkspace.dispatchEvents();
sampler.stop();
if (plainHttp) web.stopListening();
else web.stopListeningSSL();
logoutEveryone();
say('admin: stopped');

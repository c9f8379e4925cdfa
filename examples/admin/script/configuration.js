// ---- the configuration ----
var demonstration = options.conf === '';
var confPath = demonstration ? work + '/kovproxy.conf' : absolute(options.conf);
var catalogueFolder = '/opt/kov/quendil/lr/msg';
var launcherProblem = '';  // why the launcher made no links, when it did not

function makeDemonstration() {
    if (!demonstration || new FileClass().exists(confPath)) return;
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

// the launcher's settings and its links, one per page and program
function makeLauncherLinks() {
    setLaunchLanguage('en');
    if (launcher === '') {
        launcherProblem = 'no launcher was given (--launcher)';
    } else if (run(launcher, '--links', work + '/cgi-bin') === null) {
        launcherProblem = 'the launcher ' + launcher + ' did not run';
    } else if (!new Directory().directoryExists(work + '/cgi-bin/serverconfig')) {
        launcherProblem = 'the launcher ' + launcher + ' made no links in ' + work + '/cgi-bin';
    }
    if (launcherProblem) say('admin: ', launcherProblem, '; the configuration pages stay empty');
}

// What keeps the configuration pages from working, said on the page itself.
function confState(lang) {
    var f = new FileClass();
    var html = '<p>' + esc(T(lang, 50)) + ': <code id="conf">' + esc(confPath) + '</code>' +
               (demonstration ? ' (' + esc(T(lang, 57)) + ')' : '') + '</p>';
    if (launcherProblem) return html + errorBox(T(lang, 300).replace('%1', launcherProblem));
    var programs = absolute(options.programs);
    var missing = kConfigPrograms.filter(function (p) { return !f.exists(programs + '/' + p); });
    if (missing.length > 0) return html + errorBox(T(lang, 301).replace('%1', programs).replace('%2', missing.join(', ')));
    var catalogues = ['HTMLForm', 'htmlprox', 'config'].filter(function (c) { return !f.exists(catalogueFolder + '/' + c + '/root.res'); });
    if (catalogues.length > 0)
        return html + errorBox(T(lang, 302).replace('%1', catalogueFolder).replace('%2', catalogues.join(', ')));
    if (!f.exists(confPath)) return html + errorBox(T(lang, 55).replace('%1', confPath));
    if (!f.isReadable(confPath)) return html + errorBox(T(lang, 56).replace('%1', confPath));
    var rw = new FileClass();
    if (!rw.open(confPath, FileClass.READ_WRITE)) return html + errorBox(T(lang, 58).replace('%1', confPath));
    rw.close();
    return html;
}

// An administrator's login gets the configuration programs under
// /admin-cgi/<key>/<program> for as long as it lasts. The launcher makes the
// programs' own links relative, so every page they lead to stays under the
// key; nobody else can reach the programs, since /cgi-bin leads only to a page.
var kConfigPrograms = ['serverconfig', 'proxyconfig', 'helppages'];
var kIdleLoginMs = 330000;  // the daemon forgets a token after 300 s unused and sweeps every 30 s

function configGrant(login) {
    if (!login.configKey) {
        var key = randomHex();
        if (!key) return '';
        login.configKey = key;
        kConfigPrograms.forEach(function (p) { web.mapBin('/admin-cgi/' + key + '/' + p, work + '/cgi-bin/' + p); });
    }
    return '/admin-cgi/' + login.configKey + '/';
}

function revokeConfigGrant(login) {
    if (!login.configKey) return;
    var key = login.configKey;
    kConfigPrograms.forEach(function (p) { web.mapBin('/admin-cgi/' + key + '/' + p); });
    delete login.configKey;
}

// Logins whose token the daemon has forgotten by now lose their grant.
function sweepConfigGrants(now) {
    logins = logins.filter(function (l) {
        if (now - l.seen <= kIdleLoginMs) return true;
        revokeConfigGrant(l);
        return false;
    });
}

// The configuration page of an administrator names the programs under the login's key.
function configPage(s, text) {
    if (!s.login || !s.login.admin) return text;
    var prefix = configGrant(s.login);
    return prefix ? text.replace(/"\/cgi-bin\//g, '"' + prefix) : text;
}

// ---- logins ----
// A browser session is logged in while it holds s.login: the user's name (as
// bytes), the daemon's token and whether the daemon counts the user as an
// administrator. The token lives only there: never in a URL, a page or a log
// line; the password is forgotten when auth has answered.
var kLongestUser = 256, kLongestPassword = 4096;
var logins = [];  // the sessions that hold a login, for the grants' sweep and the shutdown

function loggedIn(s) { return !!(s && s.login); }

function forgetLogin(s, reason) {
    if (!s.login) return;
    revokeConfigGrant(s.login);
    logins = logins.filter(function (l) { return l !== s.login; });
    delete s.login;
    if (reason) s.notice = reason;
}

// Handles an answer of a call made with the session's token: false when the
// daemon no longer knows the token (the login is gone, and the reason is
// noted for the login page).
function tokenStillValid(s, answer) {
    if (answer[0] !== '401') return true;
    forgetLogin(s, {kind: 'error', text: T(languageOf(s), 148)});
    return false;
}

// The login of a page that is being served: refreshed with keepalive, or, for
// an administrator's page, with iscurusradmin, which refreshes it as well and
// says whether the user still is one. False when the session has no login now.
function refreshLogin(s, forAdministrator) {
    if (!s.login) return false;
    var lang = languageOf(s);
    var answer = daemonCallOne(forAdministrator ? 'iscurusradmin' : 'keepalive', s.login.token);
    if (!tokenStillValid(s, answer)) return false;
    var problem = daemonProblem(lang, answer);
    if (problem) {
        s.notice = {kind: 'error', text: problem};
        return !forAdministrator;  // the page may show what it can without the daemon
    }
    s.login.seen = new Date().getTime();
    if (forAdministrator) s.login.admin = answer[0] === '200';
    return true;
}

// The gate every page of the application passes: a page that is not open
// to all shows the login page to a session without a login, and a page for
// administrators shows the page that says so to anybody else.
var openPageMark = '<meta name="access" content="open">';
var adminPageMark = '<meta name="access" content="administrator">';
function gate(s, text) {
    if (text.indexOf(openPageMark) >= 0) return text;
    var forAdministrator = text.indexOf(adminPageMark) >= 0;
    var refreshed = refreshLogin(s, forAdministrator);
    if (!s.login) {
        if (!s.notice) s.notice = {kind: 'info', text: T(languageOf(s), 146)};
        return web.loadFile(packageRoot + '/pages/login.html') || text;
    }
    // an administrator's page when the daemon cannot tell: its page says why
    if (forAdministrator && (!refreshed || !s.login.admin)) return web.loadFile(packageRoot + '/pages/needadmin.html') || '';
    return text;
}

// An event handler that needs a login; without one it leads to the login page.
function listenLoggedIn(name, handler) {
    web.listen(name, function (s) {
        if (!loggedIn(s)) {
            s.notice = {kind: 'info', text: T(languageOf(s), 146)};
            return pages.login;
        }
        return handler.apply(null, arguments);
    });
}

function login(s) {
    var lang = languageOf(s);
    var user = formText(s, 'user'), password = formText(s, 'password');
    var fail = function (text) {
        s.notice = {kind: 'error', text: text};
        s.lastUser = user && user.length <= kLongestUser ? user : '';
        return pages.login;
    };
    if (!user || password === null) return fail(T(lang, 141));
    if (user.length > kLongestUser || password.length > kLongestPassword) return fail(T(lang, 142));
    if (/[\x00-\x1f]/.test(user) || password.indexOf('\0') >= 0) return fail(T(lang, 143));
    if (s.login) {
        daemonCallOne('unauth', s.login.token);
        forgetLogin(s);
    }
    var answer = daemonCallOne('auth', user, password);
    password = null;
    if (answer[0] === '401') return fail(T(lang, 144).replace('%1', shownName(user)));
    var problem = daemonProblem(lang, answer);
    if (problem) return fail(problem);
    if (answer[0] !== '200' || !/^[0-9A-F]{40}$/.test(answer[1] || ''))
        return fail(T(lang, 145).replace('%1', answer[0]));
    s.login = {user: user, token: answer[1], admin: false, seen: new Date().getTime()};
    logins.push(s.login);
    s.login.admin = daemonCallOne('iscurusradmin', s.login.token)[0] === '200';
    delete s.lastUser;
    s.notice = null;
    return pages.index;
}

function logout(s) {
    var lang = languageOf(s);
    if (s.login) {
        var answer = daemonCallOne('unauth', s.login.token);
        var problem = daemonProblem(lang, answer);
        forgetLogin(s, {kind: problem ? 'error' : 'info', text: problem || T(lang, 147)});
    }
    return pages.login;
}

// The line at the top of the login page: why it is shown.
function notice(s) {
    var shown = s.notice;
    s.notice = null;
    if (!shown) return '';
    return shown.kind === 'error' ? '<div class="error" id="notice">' + esc(shown.text) + '</div>'
                                  : '<div class="notice" id="notice">' + esc(shown.text) + '</div>';
}

// The form's fields take their values from the session's form object, so the
// user name typed before comes back and a password never does.
function loginForm(s) {
    var lang = languageOf(s);
    var daemonNote = daemonCa ? '' : errorBox(T(lang, 149));
    if (s.currentForm) s.currentForm.user = s.lastUser ? shownName(s.lastUser) : '';
    return daemonNote + '<form method="POST" action="/event://login" id="login" class="login">' +
        '<label>' + esc(T(lang, 150)) + ' <input type="text" name="user" autocomplete="username"></label>' +
        '<label>' + esc(T(lang, 151)) + ' <input name="password" type="password" autocomplete="current-password"></label>' +
        '<button type="submit">' + esc(T(lang, 152)) + '</button></form>' +
        '<p class="note">' + esc(T(lang, 153)) + '</p>';
}

// The daemon forgets every token of this application when it ends.
function logoutEveryone() {
    var tokens = logins.map(function (l) { return ['unauth', l.token]; });
    logins.forEach(revokeConfigGrant);
    logins = [];
    if (tokens.length > 0) daemonCall(tokens);
}

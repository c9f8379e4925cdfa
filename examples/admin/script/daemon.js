// ---- the daemon and the helper that reads as the user ----
// Every call of the daemon goes through daemon-call: the request lines (which
// may hold a password or a token) in a file of the private folder that the
// program removes as it reads it, the answers in another that is emptied at
// once. Fields are byte strings; an answer is [status, field, ...], where the
// status is the daemon's ("200", "401", ...) or "unreachable", "untrusted",
// "broken" or "refused".
var privateFolder = work + '/private';

function daemonCall(requests) {
    var failed = function (why) { return requests.map(function () { return ['refused', why]; }); };
    if (!daemonCallProgram || !daemonCa) return failed('no daemon-call or no --daemon-ca was given');
    var requestFile = privateFolder + '/requests', answerFile = privateFolder + '/answers';
    var lines = requests.map(function (r) { return r.map(escapeField).join('\t'); }).join('\n') + '\n';
    if (!makeFolder(privateFolder) || !writeText(requestFile, lines)) return failed('cannot write ' + requestFile);
    var out = runInto(answerFile, false, daemonCallProgram, '--ca', daemonCa, requestFile);
    writeText(answerFile, '');
    removeFile(requestFile);  // when the program did not run
    if (out === null) return failed(daemonCallProgram + ' did not run');
    var answers = out.split('\n').filter(function (l) { return l !== ''; }).map(function (l) {
        return l.split('\t').map(unescapeField);
    });
    while (answers.length < requests.length) answers.push(['broken', 'daemon-call gave no answer']);
    return answers;
}
function daemonCallOne(method) { return daemonCall([Array.prototype.slice.call(arguments)])[0]; }

// The words for an answer that is no status of the daemon, or "" for one that is.
function daemonProblem(lang, answer) {
    switch (answer[0]) {
        case 'unreachable': return T(lang, 350).replace('%1', answer[1] || '');
        case 'untrusted': return T(lang, 351).replace('%1', answer[1] || '').replace('%2', daemonCa);
        case 'broken': return T(lang, 352).replace('%1', answer[1] || '');
        case 'refused': return T(lang, 353).replace('%1', answer[1] || '');
    }
    return '';
}

// admin-as-user, run as the session's user: its first line split into fields,
// and the rest as a Blob (with its offset) for a page of text.
function asUser(s, mode, path, extra) {
    var args = [asUserProgram, textOfBytes(s.login.user) || s.login.user, mode, escapeField(path)];
    if (extra !== undefined) args.push(extra);
    var blob = makeFolder(privateFolder) ? runInto.apply(null, [privateFolder + '/as-user', true].concat(args)) : null;
    writeText(privateFolder + '/as-user', '');
    if (blob === null) return {fields: ['failed', asUserProgram + ' did not run'], blob: null, rest: 0, lines: []};
    var end = blob.find(10);
    var head = end >= 0 ? blob.toString(0, end) : blob.toString();
    var result = {fields: head.split('\t').map(unescapeField), blob: blob, rest: end + 1, lines: []};
    if (result.fields[0] === 'entries' && end >= 0 && blob.size > end + 1)
        result.lines = blob.toString(end + 1).split('\n').filter(function (l) { return l !== ''; })
            .map(function (l) { return l.split('\t').map(unescapeField); });
    return result;
}

// The Node anchor: serves files of the current folder over TLS like s_server -WWW.
// node tls_server.js PORT KEY CERT
const fs = require('fs');
const tls = require('tls');
const [port, key, cert] = process.argv.slice(2);
tls.createServer({key: fs.readFileSync(key), cert: fs.readFileSync(cert)}, (socket) => {
    let head = '';
    socket.on('data', (chunk) => {
        head += chunk.toString('latin1');
        if (!head.includes('\r\n\r\n')) return;
        const path = (head.match(/^GET \/(\S*)/) || [])[1] || '';
        socket.write('HTTP/1.0 200 ok\r\n\r\n');
        socket.end(fs.readFileSync(path));
    });
    socket.on('error', () => {});
}).listen(Number(port), '127.0.0.1');

// Shared by the application's pages. Every minute the page keeps its login
// alive (the daemon forgets a token after five idle minutes); when the login
// has ended, the page is loaded again and the application shows why. Forms
// send what people type behind a "~", so that the application receives it as
// typed: the web server would turn a value of digits into a number.
(function () {
  var keep = document.getElementById('keepalive');
  if (keep) {
    var link = keep.pathname + keep.search;
    setInterval(function () {
      fetch(link).then(function (r) { return r.text(); }).then(function (t) {
        if (t.indexOf('kept') < 0) location.reload();
      }).catch(function () {});
    }, 60000);
  }
  document.addEventListener('submit', function (event) {
    var form = event.target;
    Array.prototype.forEach.call(form.querySelectorAll('input[name]'), function (input) {
      if (input.type === 'hidden' || input.type === 'submit') return;
      var sent = document.createElement('input');
      sent.type = 'hidden';
      sent.name = input.name;
      sent.value = '~' + input.value;
      input.removeAttribute('name');
      form.appendChild(sent);
    });
  });
})();

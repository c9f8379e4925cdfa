// Greeter: a script component of the example. Each instance greets one name; the
// class counts nothing and only says what it is.
function init(name) {
    this.name = name;
}

function greeting() {
    return 'Hello, ' + this.name + '!';
}

function about() {
    return 'Greeter makes greetings';
}

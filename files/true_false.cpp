// true and false: exit 0 and 1, whatever the arguments. Scripts run them
// all the time, so they sit with the hot start-up code.
[[gnu::hot]] int true_main(int, char**) { return 0; }
[[gnu::hot]] int false_main(int, char**) { return 1; }

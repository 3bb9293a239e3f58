// true and false: exit 0 and 1, whatever the arguments.
int true_main(int, char**) { return 0; }
int false_main(int, char**) { return 1; }

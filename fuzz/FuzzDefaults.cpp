// Sanitizer defaults for every fuzz target, so a run started by hand behaves
// like one started by tools/fuzz.sh: undefined behaviour stops the run and is
// kept as a finding instead of scrolling past.
extern "C" const char *__ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:silence_unsigned_overflow=1";
}

extern "C" const char *__asan_default_options()
{
    return "detect_leaks=1:detect_stack_use_after_return=1";
}

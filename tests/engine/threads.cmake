# (filled in with the thread tests)

// Entry points follow.

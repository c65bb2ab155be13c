export const USERNAME_TOO_SHORT = 'Username must be at least 3 characters';

/** The name the dialog sends (trimmed), or the dialog's own refusal. */
export function offlineName(typed: string): { name: string } | { error: string } {
  const name = typed.trim();
  return name.length < 3 ? { error: USERNAME_TOO_SHORT } : { name };
}

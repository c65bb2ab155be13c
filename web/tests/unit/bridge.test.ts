import { afterEach, describe, expect, it } from 'vitest';
import { errorText, frontendConfig, httpTransport, DEFAULT_CONFIG } from '../../src/lib/bridge';

const reply = (status: number, body: string) =>
  (async () => new Response(body, { status })) as unknown as typeof fetch;

describe('HTTP transport in the test host wire form', () => {
  it.each([
    { name: 'a result', status: 200, body: '{"ok":{"a":1}}', want: { value: { a: 1 } } },
    { name: 'no result', status: 200, body: '{"ok":null}', want: { value: null } },
    { name: 'a core rejection stays a plain string', status: 400, body: '{"err":"Account not found"}', want: { failure: 'Account not found' } },
    // The catalogue's form of an HTTP failure reads as the downloads' one, wherever it is shown.
    {
      name: 'a refusal of a catalogue request in the one wording',
      status: 400,
      body: '{"err":"HTTP status client error (404 Not Found) for url (http://127.0.0.1:1/v2/project/X)"}',
      want: { failure: 'HTTP 404 Not Found for http://127.0.0.1:1/v2/project/X' },
    },
    { name: 'an unreadable reply is a front-end failure', status: 200, body: '{"neither":1}', want: { failure: 'Error: unreadable reply to cmd_x' } },
  ])('$name', async ({ status, body, want }) => {
    const t = httpTransport('http://127.0.0.1:1', reply(status, body));
    const outcome = await t.invoke('cmd_x', {}).then(
      (value) => ({ value }),
      (e) => ({ failure: errorText(e) }),
    );
    expect(outcome).toEqual(want);
  });

  it('posts the arguments to /invoke/<encoded name>', async () => {
    let seen: { url: string; body: string } | null = null;
    const t = httpTransport('', (async (url: string, init: RequestInit) => {
      seen = { url, body: String(init.body) };
      return new Response('{"ok":true}');
    }) as unknown as typeof fetch);
    await t.invoke('plugin:window|minimize', { a: null });
    expect(seen).toEqual({ url: '/invoke/plugin%3Awindow%7Cminimize', body: '{"a":null}' });
  });
});

describe('page configuration', () => {
  afterEach(() => {
    delete (globalThis as Record<string, unknown>).__TOLVEX_CONFIG__;
  });
  it('defaults without a host value, host values where given', async () => {
    expect(await frontendConfig()).toEqual(DEFAULT_CONFIG);
    (globalThis as Record<string, unknown>).__TOLVEX_CONFIG__ = { connectivityCheckUrl: 'http://127.0.0.1:5/generate_204', catalogueProbeUrl: 7 };
    expect(await frontendConfig()).toEqual({ ...DEFAULT_CONFIG, connectivityCheckUrl: 'http://127.0.0.1:5/generate_204' });
  });
});

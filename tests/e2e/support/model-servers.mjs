// Loopback model servers for the journeys: each answers from a script the test gives it and keeps
// every request it was sent, so a test can check what the program fed back to the model.
import http from 'node:http';

function serve(route, respond) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      let parsed = null;
      try {
        parsed = JSON.parse(body);
      } catch {}
      const request = { path: req.url, auth: req.headers.authorization, body: parsed };
      requests.push(request);
      if (req.method !== 'POST' || req.url !== route || parsed === null) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end('{}');
        return;
      }
      try {
        const answer = await respond(parsed, requests.length - 1);
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(answer));
      } catch (err) {
        res.writeHead(500, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: String(err) } }));
      }
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        requests,
        close: () =>
          new Promise((r) => {
            server.closeAllConnections();
            server.close(r);
          }),
      }),
    ),
  );
}

/**
 * An OpenAI-compatible chat-completions server. `reply(body, n)` gives the assistant message for
 * the n-th request (0-based): build it with `say` or `callTool`.
 */
export function cloudModel(reply) {
  return serve('/chat/completions', async (body, n) => ({
    choices: [{ index: 0, message: await reply(body, n), finish_reason: 'stop' }],
  }));
}

/** An Ollama chat server. `reply(body, n)` gives the reply's text for the n-th request. */
export function ollamaModel(reply) {
  return serve('/api/chat', async (body, n) => ({
    model: body.model,
    message: { role: 'assistant', content: await reply(body, n) },
    done: true,
  }));
}

export const say = (content) => ({ role: 'assistant', content });

export const callTool = (id, name, args) => ({
  role: 'assistant',
  content: null,
  tool_calls: [{ id, type: 'function', function: { name, arguments: JSON.stringify(args) } }],
});

/** The tool results a request fed back to the model, newest last. */
export const toolResults = (body) => body.messages.filter((m) => m.role === 'tool');

// The demo authority: serves the enrolment page and issues certificates for
// the requests it posts, through the test authority's command
// (tessaline-testca), on 127.0.0.1 only.
//
//   node demo/server.mjs --testca PATH [--port N] [--ca-dir DIR]
//
// POST /api/issue {request, certType, algorithm, provider, bits}
//   certType 1: {sign}            the certificate for the request
//   certType 2: {sign, encrypt, envelope}
//                                 a double certificate: the signing
//                                 certificate, the encryption certificate and
//                                 its key pair in an envelope for the
//                                 request's temporary key
// All values are Base64 texts as the agent takes them.
import { execFile } from 'node:child_process';
import { access, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const kStatic = new Map([
  ['/', ['index.html', 'text/html; charset=utf-8']],
  ['/index.html', ['index.html', 'text/html; charset=utf-8']],
  ['/enrol.js', ['enrol.js', 'text/javascript; charset=utf-8']],
]);
const kMaxBody = 256 * 1024;

function run(program, args, input) {
  return new Promise((resolve, reject) => {
    const child = execFile(program, args, { maxBuffer: 1 << 20 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${path.basename(program)} ${args[0]}: ${stderr.trim() || error.message}`));
      else resolve(stdout);
    });
    if (input !== undefined) child.stdin.end(input);
  });
}

async function exists(file) {
  try {
    await access(file);
    return true;
  } catch {
    return false;
  }
}

// The envelope the agent expects for the provider and algorithm.
function envelopeKind(algorithm, provider) {
  if (algorithm === 'SM2') return 'sm2-c1c3c2';
  return provider.includes('Microsoft') ? 'rsa-plain' : 'rsa-extended';
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const chunks = [];
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > kMaxBody) {
        reject(new Error('the request body is too large'));
        request.destroy();
      } else {
        chunks.push(chunk);
      }
    });
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', reject);
  });
}

export async function startDemoServer({ testca, port = 0, caDir } = {}) {
  if (!testca) throw new Error('the test authority command (tessaline-testca) is not named');
  const ownCaDir = !caDir;
  caDir = caDir ?? (await mkdtemp(path.join(os.tmpdir(), 'tessaline-demo-ca-')));
  for (const kind of ['rsa', 'sm2']) {
    const dir = path.join(caDir, kind);
    await mkdir(dir, { recursive: true });
    if (!(await exists(path.join(dir, 'ca.pem')))) await run(testca, ['init', dir, kind]);
  }

  async function issue(body) {
    const { request, certType, algorithm, provider, bits } = body;
    if (typeof request !== 'string' || !/^[A-Za-z0-9+/=\r\n]+$/.test(request)) throw new Error('no Base64 request');
    if (algorithm !== 'RSA' && algorithm !== 'SM2') throw new Error('the algorithm must be RSA or SM2');
    const ca = path.join(caDir, algorithm === 'SM2' ? 'sm2' : 'rsa');
    if (certType === 1) return { sign: (await run(testca, ['issue', ca, '-'], request)).trim() };
    if (certType !== 2) throw new Error('the demo authority issues certificate types 1 and 2');
    const work = await mkdtemp(path.join(os.tmpdir(), 'tessaline-demo-issue-'));
    try {
      const requestFile = path.join(work, 'request.b64');
      await writeFile(requestFile, request);
      const prefix = path.join(work, 'out');
      const args = ['issue-double', ca, requestFile, prefix, '--kind', envelopeKind(algorithm, String(provider))];
      if (algorithm === 'RSA' && Number.isInteger(bits)) args.push('--bits', String(bits));
      await run(testca, args);
      const read = async (suffix) => (await readFile(`${prefix}.${suffix}`, 'utf8')).replace(/\s+/g, '');
      return { sign: await read('sign.b64'), encrypt: await read('encrypt.b64'), envelope: await read('envelope') };
    } finally {
      await rm(work, { recursive: true, force: true });
    }
  }

  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const send = (status, type, body) => {
      response.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
      response.end(body);
    };
    try {
      if (request.method === 'GET' && kStatic.has(url.pathname)) {
        const [file, type] = kStatic.get(url.pathname);
        send(200, type, await readFile(path.join(here, file)));
      } else if (request.method === 'POST' && url.pathname === '/api/issue') {
        const issued = await issue(JSON.parse(await readBody(request)));
        send(200, 'application/json', JSON.stringify(issued));
      } else {
        send(404, 'text/plain', 'not found');
      }
    } catch (error) {
      send(400, 'application/json', JSON.stringify({ error: error.message }));
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    caDir,
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      if (ownCaDir) await rm(caDir, { recursive: true, force: true });
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const option = (name) => {
    const at = args.indexOf(name);
    return at >= 0 ? args[at + 1] : undefined;
  };
  const demo = await startDemoServer({
    testca: option('--testca') ?? process.env.TESSALINE_TESTCA,
    port: Number(option('--port') ?? 0),
    caDir: option('--ca-dir'),
  });
  console.log(`demo authority: ${demo.origin}/`);
  const stop = () => demo.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

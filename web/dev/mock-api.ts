// A stand-in for the service's JSON API, used only by `npm run dev` so the
// front end can be worked on without the service. Start `npm run dev` (or
// `npm run preview` after a build) and open /?session=dev (student leader),
// /?session=member (student) or /?session=teacher (instructor).
import type { Plugin } from 'vite'
import type { IncomingMessage, ServerResponse } from 'node:http'

interface State {
  nextId: number
  contract: Map<number, string>
  locked: Map<number, boolean>
  approvals: { group: number; user_id: number; approve_date: string }[]
  verifications: { group: number; user_id: number; verify_date: string }[]
  roleDefs: { group: number; id: number; name: string; desc: string; weight: number }[]
  roles: { group: number; id: number; user_id: number; role_definition_id: number }[]
}

const users = [
  { id: 11, name: 'Ada Lovelace' },
  { id: 12, name: 'Grace Hopper' },
  { id: 13, name: 'Émile Zola' },
]
const sessions: Record<string, { user_id: number; is_instructor: boolean }> = {
  dev: { user_id: 11, is_instructor: false },
  member: { user_id: 12, is_instructor: false },
  teacher: { user_id: 99, is_instructor: true },
}
const groups = [
  { id: 1, name: 'Projects: Team 1', group_leader_id: 11, group_leader_name: 'Ada Lovelace' },
  { id: 2, name: 'Projects: Team 2', group_leader_id: 12, group_leader_name: 'Grace Hopper' },
  { id: 3, name: 'Projects: Team 3' },
]

function send(res: ServerResponse, status: number, body?: unknown, text = false) {
  res.statusCode = status
  if (status === 204) return res.end()
  if (text) {
    res.setHeader('Content-Type', 'text/plain; charset=utf-8')
    return res.end(`${body}\n`)
  }
  res.setHeader('Content-Type', 'application/json')
  res.end(JSON.stringify(body, null, 2))
}

async function readBody(req: IncomingMessage): Promise<unknown> {
  const chunks: Buffer[] = []
  for await (const chunk of req) chunks.push(chunk as Buffer)
  return JSON.parse(Buffer.concat(chunks).toString('utf8'))
}

export function mockApi(): Plugin {
  const s: State = {
    nextId: 100,
    contract: new Map([[2, 'We meet every Monday.\nEveryone writes one chapter.']]),
    locked: new Map([[2, true]]),
    approvals: [{ group: 2, user_id: 12, approve_date: new Date().toISOString() }],
    verifications: [],
    roleDefs: [{ group: 1, id: 1, name: 'Scribe', desc: 'Writes the minutes', weight: 1 }],
    roles: [{ group: 1, id: 1, user_id: 12, role_definition_id: 1 }],
  }
  const handle = async (req: IncomingMessage, res: ServerResponse) => {
    await new Promise((r) => setTimeout(r, 250))
    const auth = req.headers.authorization ?? ''
    if (!auth) return send(res, 401, 'authorization failed', true)
    if (!auth.startsWith('QUARN ')) return send(res, 401, 'wrong authorization type', true)
    const who = sessions[auth.slice(6)]
    if (!who) return send(res, 401, 'invalid session', true)
    const url = new URL(req.url ?? '/', 'http://x')
    const path = url.pathname
    const m = req.method
    const json = req.headers['content-type'] === 'application/json'
    const g = /^\/groups\/(\d+)(\/.*)$/.exec(path)
    const leaderOf = (id: number) => groups.find((x) => x.id === id)?.group_leader_id === who.user_id
    try {
      if (m === 'GET' && path === '/ltiinfo')
        return send(res, 200, { user_id: who.user_id, course_id: 5, course_name: '', is_instructor: who.is_instructor })
      if (m === 'GET' && path === '/groups')
        return send(
          res,
          200,
          groups
            .filter((x) => who.is_instructor || x.id !== 3)
            .map((x) => ({ ...x, ...(s.locked.get(x.id) ? { locked: true } : {}) })),
        )
      if (m === 'GET' && path === '/groups/standardContract')
        return send(res, 200, { body: 'Standard contract\n\n1. We treat each other with respect.\n2. We share the work.' })
      if (m === 'GET' && path === '/educationalResources')
        return send(res, 200, [
          {
            name: 'Working in groups',
            items: [
              { title: 'Getting started', type: 'SubHeader' },
              { title: 'How to write a contract', type: 'Page', url: 'https://canvas.example/courses/7/pages/contract' },
              { title: 'Template.docx', type: 'File', url: 'https://canvas.example/courses/7/files/3' },
              { title: 'A note without link', type: 'Page' },
            ],
          },
          { name: 'Empty module' },
        ])
      if (!g) return send(res, 404, '404 page not found', true)
      const id = Number(g[1])
      const rest = g[2]
      const needLeader = () => {
        if (!leaderOf(id)) throw Object.assign(new Error('Unauthorized'), { status: 401 })
      }
      const needJson = () => {
        if (!json) throw Object.assign(new Error('404 page not found'), { status: 404 })
      }
      if (rest === '/users' && m === 'GET') return send(res, 200, users)
      if (rest === '/contract') {
        if (m === 'GET') return s.contract.has(id) ? send(res, 200, s.contract.get(id) ? { body: s.contract.get(id) } : {}) : send(res, 204)
        if (m === 'PUT') {
          needJson()
          needLeader()
          const body = (await readBody(req)) as { body?: string }
          s.contract.set(id, body.body ?? '')
          return send(res, 204)
        }
        if (m === 'DELETE') {
          needLeader()
          s.contract.delete(id)
          return send(res, 204)
        }
      }
      if (rest === '/locked' && m === 'PUT') {
        needJson()
        needLeader()
        const v = await readBody(req)
        if (typeof v !== 'boolean' && v !== null) return send(res, 400, 'failed to decode payload: bad', true)
        s.locked.set(id, !!v)
        if (!v) {
          s.approvals = s.approvals.filter((a) => a.group !== id)
          s.verifications = s.verifications.filter((a) => a.group !== id)
        }
        return send(res, 204)
      }
      if (rest === '/approvals') {
        if (m === 'GET') return send(res, 200, s.approvals.filter((a) => a.group === id).map(({ user_id, approve_date }) => ({ user_id, approve_date })))
        needJson()
        const a = (await readBody(req)) as { user_id?: number }
        if (a.user_id !== who.user_id) return send(res, 401, 'Unauthorized', true)
        const rec = { group: id, user_id: who.user_id, approve_date: new Date().toISOString() }
        s.approvals.push(rec)
        return send(res, 201, { user_id: rec.user_id, approve_date: rec.approve_date })
      }
      if (rest === '/verifications') {
        if (m === 'GET')
          return send(res, 200, s.verifications.filter((a) => a.group === id).map(({ user_id, verify_date }) => ({ user_id, user_name: 'Prof. Teacher', verify_date })))
        needJson()
        if (!who.is_instructor) return send(res, 401, 'Unauthorized', true)
        const rec = { group: id, user_id: who.user_id, verify_date: new Date().toISOString() }
        s.verifications.push(rec)
        return send(res, 201, { user_id: rec.user_id, user_name: 'Prof. Teacher', verify_date: rec.verify_date })
      }
      if (rest === '/roleDefinitions') {
        if (m === 'GET') return send(res, 200, s.roleDefs.filter((d) => d.group === id).map(({ group: _g, ...d }) => d))
        needJson()
        needLeader()
        const d = (await readBody(req)) as { name?: string; desc?: string; weight?: number }
        if (!d.name || Buffer.byteLength(d.name) > 255 || !d.weight) return send(res, 400, 'role definition is not valid', true)
        const rec = { group: id, id: s.nextId++, name: d.name, desc: d.desc ?? '', weight: d.weight }
        s.roleDefs.push(rec)
        return send(res, 201, { id: rec.id, name: rec.name, desc: rec.desc || undefined, weight: rec.weight })
      }
      const rd = /^\/roleDefinitions\/([^/]+)$/.exec(rest)
      if (rd) {
        needLeader()
        const rid = Number(rd[1]) || 0
        if (m === 'DELETE') {
          s.roleDefs = s.roleDefs.filter((d) => !(d.group === id && d.id === rid))
          return send(res, 204)
        }
        needJson()
        const d = (await readBody(req)) as { id?: number; name?: string; desc?: string; weight?: number }
        if ((d.id ?? 0) !== rid) return send(res, 400, `id in payload does not match URL: ${d.id ?? 0} != ${rid}`, true)
        if (!d.name || !d.weight) return send(res, 400, 'role definition is not valid', true)
        s.roleDefs = s.roleDefs.map((x) => (x.group === id && x.id === rid ? { ...x, name: d.name!, desc: d.desc ?? '', weight: d.weight! } : x))
        return send(res, 204)
      }
      if (rest === '/roles') {
        if (m === 'GET') return send(res, 200, s.roles.filter((r) => r.group === id).map(({ group: _g, ...r }) => r))
        needJson()
        needLeader()
        const r = (await readBody(req)) as { user_id?: number; role_definition_id?: number }
        const rec = { group: id, id: s.nextId++, user_id: r.user_id ?? 0, role_definition_id: r.role_definition_id ?? 0 }
        s.roles.push(rec)
        return send(res, 201, { id: rec.id, user_id: rec.user_id, role_definition_id: rec.role_definition_id })
      }
      const rr = /^\/roles\/(\d+)$/.exec(rest)
      if (rr && m === 'DELETE') {
        needLeader()
        s.roles = s.roles.filter((r) => !(r.group === id && r.id === Number(rr[1])))
        return send(res, 204)
      }
      return send(res, 404, '404 page not found', true)
    } catch (err) {
      const e = err as Error & { status?: number }
      return send(res, e.status ?? 500, e.message, true)
    }
  }
  return {
    name: 'quarn-mock-api',
    configureServer(server) {
      server.middlewares.use('/api', handle)
    },
    // `vite preview` serves the built files with the same stand-in.
    configurePreviewServer(server) {
      server.middlewares.use('/api', handle)
    },
  }
}

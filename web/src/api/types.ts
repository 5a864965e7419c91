// Records of the JSON API. Keys that the service leaves out when they are
// zero are optional here.

export interface LaunchInfo {
  user_id: number
  course_id: number
  course_name: string
  is_instructor: boolean
}

export interface Group {
  id?: number
  name?: string
  group_leader_id?: number
  group_leader_name?: string
  locked?: boolean
}

export interface User {
  id: number
  name: string
}

export interface Contract {
  body?: string
}

export interface RoleDefinition {
  id?: number
  name?: string
  desc?: string
  weight?: number
}

export interface Role {
  id?: number
  user_id?: number
  role_definition_id?: number
}

export interface Approval {
  user_id?: number
  approve_date: string
}

export interface Verification {
  user_id?: number
  user_name?: string
  verify_date: string
}

export interface EducationalResourceItem {
  title?: string
  type?: string
  url?: string
}

export interface EducationalResourceModule {
  name?: string
  items?: EducationalResourceItem[] | null
}

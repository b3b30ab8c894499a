// The fixture's list of commands: top-level ones, a nested one reached by a link, a versioned one.
export default ['aws', 'aws/ec2', 'broken', 'cat', 'cd', 'git', 'npm', 'tool', 'tool/1.0.0', 'tool/2.0.0'];
export const diffVersionedCompletions = ['tool'];

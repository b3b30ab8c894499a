// The fixture's list of commands: top-level ones, nested ones reached by links, a versioned one.
export default ['aws', 'aws/ec2', 'aws/ec2-wait', 'broken', 'cat', 'cd', 'git', 'npm', 'tool', 'tool/1.0.0', 'tool/2.0.0'];
export const diffVersionedCompletions = ['tool'];
